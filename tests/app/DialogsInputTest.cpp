/*
 * Tests the input box and the message box by operating them as a user would. Both calls block
 * until their dialog closes, so AnswerModal is armed first and its callback finds the dialog's
 * controls, types or clicks, and closes it. The value returned by InputBox then tells whether the
 * text was accepted or thrown away.
 */
#include "desktop/InputBox.h"
#include "desktop/MessageBox.h"
#include "tests/app/DialogAnswer.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

const QString kTitle = QStringLiteral("Tobel Parlan 1.0 - Server");

// Compares the whole text, so a caption with a mnemonic such as "&OK" would not match. Returns
// null when there is no such button, which CloseInputBox does not check.
QPushButton* ButtonNamed(QWidget& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

enum class Closing { OkClick, Return, CancelClick, Escape, CloseBox };

// Keys go to the focused control, as typing does, while clicks go straight to the button.
void CloseInputBox(QDialog& dialog, Closing how) {
    switch (how) {
    case Closing::OkClick:
        QTest::mouseClick(ButtonNamed(dialog, "OK"), Qt::LeftButton);
        break;
    case Closing::Return:
        PressKey(dialog, Qt::Key_Return);
        break;
    case Closing::CancelClick:
        QTest::mouseClick(ButtonNamed(dialog, "Cancel"), Qt::LeftButton);
        break;
    case Closing::Escape:
        PressKey(dialog, Qt::Key_Escape);
        break;
    case Closing::CloseBox:
        dialog.close();
        break;
    }
}

} // namespace

class InputBoxTest : public QObject {
    Q_OBJECT
  private slots:
    // QtTest runs this once before the other tests. The message box test relies on the name set
    // here for its window title.
    void initTestCase() { QCoreApplication::setApplicationName(kTitle); }

    void showsThePromptAndTheSelectedPrefill() {
        // Shows that the callback ran at all; without it, a call that never opened a dialog would
        // pass with none of the checks made.
        bool seen = false;
        AnswerModal([&](QDialog& dialog) {
            seen = true;
            auto* edit = dialog.findChild<QLineEdit*>();
            auto* label = dialog.findChild<QLabel*>();
            QPushButton* ok = ButtonNamed(dialog, "OK");
            QPushButton* cancel = ButtonNamed(dialog, "Cancel");
            // Guards the pointers used below. A failure leaves only the callback, and the dialog
            // is then closed by AnswerModal's timer.
            QVERIFY(edit && label && ok && cancel);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Настройка порта"));
            QCOMPARE(label->text(), QStringLiteral("Укажите порт для соединения:"));
            QCOMPARE(edit->text(), QStringLiteral("1077"));
            QCOMPARE(edit->selectedText(), QStringLiteral("1077"));
            QCOMPARE(edit->maxLength(), 255);
            QCOMPARE(dialog.focusWidget(), edit);
            QVERIFY(ok->isDefault());
            QVERIFY(!cancel->isDefault());
            // The layout is checked by relations rather than fixed positions: OK left of Cancel on
            // one row, the prompt above the edit field, and the field above the buttons. Font
            // differences therefore do not matter.
            QCOMPARE(ok->y(), cancel->y());
            QVERIFY(ok->geometry().right() < cancel->x());
            QVERIFY(label->geometry().bottom() < edit->y());
            QVERIFY(edit->geometry().bottom() < ok->y());
            QVERIFY(dialog.rect().contains(cancel->geometry()));
            QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
            const QPoint screenCentre =
                QGuiApplication::primaryScreen()->availableGeometry().center();
            // The frame is not known before the first show; allow for it.
            QVERIFY((dialog.geometry().center() - screenCentre).manhattanLength() <= 8);
            dialog.close();
        });
        desktop::InputBox("Настройка порта", "Укажите порт для соединения:", "1077");
        QVERIFY(seen);
    }

    // 2000 is typed in each case. The two confirming ways return it, and the three others give
    // back the 1077 passed in, not an empty string.
    void returnsTheTextOnlyWhenConfirmed_data() {
        QTest::addColumn<Closing>("how");
        QTest::addColumn<QString>("result");
        QTest::newRow("OK clicked") << Closing::OkClick << "2000";
        QTest::newRow("Enter") << Closing::Return << "2000";
        QTest::newRow("Cancel clicked") << Closing::CancelClick << "1077";
        QTest::newRow("Esc") << Closing::Escape << "1077";
        QTest::newRow("close box") << Closing::CloseBox << "1077";
    }
    void returnsTheTextOnlyWhenConfirmed() {
        QFETCH(Closing, how);
        QFETCH(QString, result);
        AnswerModal([how](QDialog& dialog) {
            // The prefill is selected, so typing replaces it.
            QTest::keyClicks(dialog.focusWidget(), "2000");
            CloseInputBox(dialog, how);
        });
        QCOMPARE(desktop::InputBox("caption", "prompt", "1077"), result);
    }

    void keepsAtMost255Characters() {
        AnswerModal([](QDialog& dialog) {
            // 300 digits are typed and the last 45 must be dropped, leaving 255.
            QTest::keyClicks(dialog.focusWidget(), QString(300, QChar('7')));
            CloseInputBox(dialog, Closing::OkClick);
        });
        QCOMPARE(desktop::InputBox("caption", "prompt", ""), QString(255, QChar('7')));
    }

    void wrapsALongPromptInsideTheSameWidth() {
        // The width with a one-word prompt is measured first and serves as the reference for the
        // long one.
        int shortWidth = 0;
        AnswerModal([&](QDialog& dialog) {
            shortWidth = dialog.width();
            dialog.close();
        });
        desktop::InputBox("caption", "prompt", "");

        // Sixty words of five characters make 300, and trimming the last space leaves 299, far too
        // many for one line.
        const QString longPrompt = QString("word ").repeated(60).trimmed();
        AnswerModal([&](QDialog& dialog) {
            auto* label = dialog.findChild<QLabel*>();
            auto* edit = dialog.findChild<QLineEdit*>();
            QCOMPARE(dialog.width(), shortWidth);
            QVERIFY(label->geometry().right() <= edit->geometry().right());
            // A height of more than three text lines shows that the prompt was wrapped and not cut
            // off.
            QVERIFY(label->height() > 3 * label->fontMetrics().height());
            QVERIFY(label->geometry().bottom() < edit->y());
            QVERIFY(dialog.rect().contains(ButtonNamed(dialog, "Cancel")->geometry()));
            dialog.close();
        });
        desktop::InputBox("caption", longPrompt, "");
    }

    // Each key must close the box by itself, since the callback does nothing else to end it.
    void messageBoxShowsTheTextUnderTheApplicationTitle_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("Enter") << Qt::Key_Return;
        QTest::newRow("Esc") << Qt::Key_Escape;
    }
    void messageBoxShowsTheTextUnderTheApplicationTitle() {
        QFETCH(Qt::Key, key);
        bool seen = false;
        AnswerModal([&](QDialog& dialog) {
            seen = true;
            // The cast is unchecked, so it holds only as long as ShowMessage puts up a
            // QMessageBox.
            auto& box = static_cast<QMessageBox&>(dialog);
            QCOMPARE(box.windowTitle(), kTitle);
            QCOMPARE(box.text(), QStringLiteral("Параметры порта заданы неверно"));
            QCOMPARE(box.icon(), QMessageBox::NoIcon);
            // With a single button, Esc has the same effect as Enter.
            QCOMPARE(box.buttons().size(), 1);
            QCOMPARE(box.buttons().front()->text(), QStringLiteral("OK"));
            PressKey(dialog, key);
        });
        desktop::ShowMessage("Параметры порта заданы неверно");
        QVERIFY(seen);
    }
};

QTEST_MAIN(InputBoxTest)
#include "DialogsInputTest.moc"
