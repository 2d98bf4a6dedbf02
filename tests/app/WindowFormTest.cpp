// The main window's layout, its view rule and the log view's key and mouse
// rules, offscreen.

#include "app/Memo.h"
#include "app/TabControl.h"
#include "app/ToolBar.h"
#include "app/Unit1.h"
#include "desktop/Application.h"

#include <QAction>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <functional>
#include <memory>

using Route = std::function<void(TForm1&, int tab)>;
// Lets a Route travel as a column of the test table.
Q_DECLARE_METATYPE(Route)

class WindowFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    // Shows the log holding text less its first character, taken by a Delete
    // key, so that an undo would have something to take back.
    void ShowLogAfterDelete(const QString& text) {
        // The log has to be the visible view first, or the focus and the key would not reach it.
        form->N6Click(nullptr);
        form->Memo1->setFocus();
        // Setting the text clears the undo history and leaves the caret at the start. The Delete
        // that follows is therefore the one step to undo, turning "alpha" into "lpha".
        form->Memo1->setPlainText(text);
        QTest::keyClick(form->Memo1, Qt::Key_Delete);
    }

    void SelectFromStart(int length) {
        QTextCursor selection = form->Memo1->textCursor();
        selection.setPosition(0);
        selection.setPosition(length, QTextCursor::KeepAnchor);
        // textCursor() returns a copy, so the selection takes effect only when it is set back.
        form->Memo1->setTextCursor(selection);
    }

  private slots:
    void init() {
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup() { form.reset(); }

    void startsStoppedWithTheUserListShown() {
        QCOMPARE(Form1, form.get());
        QCOMPARE(form->TabControl1->TabIndex(), 0);
        QVERIFY(form->ListBox1->isVisible());
        QVERIFY(!form->Memo1->isVisible());
        QVERIFY(form->N2->isEnabled() && form->SpeedButton1->isEnabled());
        QVERIFY(form->N11->isEnabled() && form->SpeedButton7->isEnabled());
        QVERIFY(!form->N3->isEnabled() && !form->SpeedButton2->isEnabled());
        QCOMPARE(form->StatusBar1->currentMessage(), QString("Сервер выключен"));
        QVERIFY(!form->ServerSocket1.Active());
        QCOMPARE(form->ListBox1->count(), 0);
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        // The log is not read-only, so typed characters have to be stopped by the form's key rule,
        // which typedCharactersLeaveTheLogAlone checks.
        QVERIFY(!form->Memo1->isReadOnly());
        QCOMPARE(form->focusWidget(), form->TabControl1->Tabs);
        // The row height can be measured only on an item, and the list starts empty.
        form->ListBox1->addItem("a name");
        QCOMPARE(form->ListBox1->visualItemRect(form->ListBox1->item(0)).height(), 16);
    }

    void windowIsFixedWithoutMaximize() {
        QCOMPARE(form->windowTitle(), QString("Tobel Parlan 1.0 - Server"));
        QCOMPARE(form->centralWidget()->size(), QSize(688, 434));
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!form->windowIcon().isNull());
        QVERIFY(form->font().bold());
        QCOMPARE(form->font().pixelSize(), 13);
        // The form's bold font must not carry over to the menu bar, although child widgets
        // normally inherit it.
        QVERIFY(!form->MainMenu1->font().bold());
    }

    void menuBarHoldsTheFourMenusWithoutShortcuts() {
        QStringList titles;
        for (QAction* menu : form->MainMenu1->actions())
            titles << menu->text();
        QCOMPARE(titles, QStringList({"Сервер", "Вид", "Настройка", "Справка"}));
        for (QMenu* menu : {form->N1, form->N4, form->N10, form->N7}) {
            for (QAction* item : menu->actions()) {
                QVERIFY2(!item->isSeparator(), qPrintable(menu->title()));
                QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->text()));
                QVERIFY2(!item->icon().isNull(), qPrintable(item->text()));
                QVERIFY2(!item->text().contains('&'), qPrintable(item->text()));
            }
        }
    }

    void toolBarButtonsSitWhereTheLayoutPutsThem() {
        struct Place {
            QToolButton* button;
            int x;
            const char* hint;
        };
        // Buttons are 23 pixels wide. Those of a group touch, and groups stand 16 pixels apart:
        // the second group starts at 0 + 23 + 23 + 16 = 62, the third at 85 + 23 + 16 = 124.
        const Place places[] = {{form->SpeedButton1, 0, "Старт"},
                                {form->SpeedButton2, 23, "Стоп"},
                                {form->SpeedButton3, 62, "Список пользователей"},
                                {form->SpeedButton4, 85, "Состояние"},
                                {form->SpeedButton7, 124, "Настройка порта"},
                                {form->SpeedButton6, 163, "О программе"}};
        for (const Place& place : places) {
            QCOMPARE(place.button->geometry(), QRect(place.x, 2, 23, 22));
            QCOMPARE(place.button->toolTip(), QString(place.hint));
            QCOMPARE(place.button->focusPolicy(), Qt::NoFocus);
        }
        QCOMPARE(form->ToolBar1->geometry(), QRect(0, 0, 688, 29));
        QCOMPARE(form->TabControl1->geometry(), QRect(0, 30, 688, 402));
        // The list and the log fill the same rectangle, so just one of them may be visible at a
        // time. The status bar starts where they end, at 27 + 352 = 379.
        QCOMPARE(form->ListBox1->geometry(), QRect(4, 27, 680, 352));
        QCOMPARE(form->Memo1->geometry(), QRect(4, 27, 680, 352));
        QCOMPARE(form->StatusBar1->geometry(), QRect(4, 379, 680, 19));
    }

    void viewFollowsEveryRoute_data() {
        QTest::addColumn<Route>("route");
        QTest::newRow("tab clicked") << Route([](TForm1& f, int tab) {
            QTest::mouseClick(f.TabControl1->Tabs, Qt::LeftButton, {},
                              f.TabControl1->Tabs->tabRect(tab).center());
        });
        QTest::newRow("arrow keys on the tabs") << Route([](TForm1& f, int tab) {
            f.TabControl1->setFocus();
            // When the wanted tab is already current, the arrow points past the end of the tabs,
            // and the selection must stay where it is.
            QTest::keyClick(f.TabControl1->Tabs, tab == 1 ? Qt::Key_Right : Qt::Key_Left);
        });
        QTest::newRow("menu item")
            << Route([](TForm1& f, int tab) { (tab == 1 ? f.N6 : f.N5)->trigger(); });
        QTest::newRow("tool-bar button") << Route([](TForm1& f, int tab) {
            QTest::mouseClick(tab == 1 ? f.SpeedButton4 : f.SpeedButton3, Qt::LeftButton);
        });
    }

    void viewFollowsEveryRoute() {
        QFETCH(Route, route);
        form->ListBox1->addItem("kept");
        form->Memo1->setPlainText("kept too");
        // The sequence goes through both changes of view and also asks for each view while it is
        // already shown, which must change nothing.
        for (int tab : {1, 1, 0, 0, 1}) {
            route(*form, tab);
            QCOMPARE(form->TabControl1->TabIndex(), tab);
            QCOMPARE(form->ListBox1->isVisible(), tab == 0);
            QCOMPARE(form->Memo1->isVisible(), tab == 1);
        }
        QCOMPARE(form->ListBox1->count(), 1);
        QCOMPARE(form->Memo1->toPlainText(), QString("kept too"));
    }

    // Ctrl with a letter counts as typing here, so the usual copy, paste, cut, undo and select-all
    // shortcuts belong in this table and must do nothing. The Insert and Delete combinations in
    // keysThatTypeNothingStillEdit do work.
    void typedCharactersLeaveTheLogAlone_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("letter") << int(Qt::Key_A) << Qt::KeyboardModifiers();
        QTest::newRow("capital") << int(Qt::Key_Q) << Qt::KeyboardModifiers(Qt::ShiftModifier);
        QTest::newRow("digit") << int(Qt::Key_7) << Qt::KeyboardModifiers();
        QTest::newRow("space") << int(Qt::Key_Space) << Qt::KeyboardModifiers();
        QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers();
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << Qt::KeyboardModifiers();
        QTest::newRow("copy") << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("paste") << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("cut") << int(Qt::Key_X) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("undo") << int(Qt::Key_Z) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("select all") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Ctrl+K") << int(Qt::Key_K) << Qt::KeyboardModifiers(Qt::ControlModifier);
    }

    void typedCharactersLeaveTheLogAlone() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        // The starting state makes each kind of leak visible. The deleted a gives undo something
        // to restore, the selected "lpha" would be replaced by a letter or removed by Backspace or
        // a cut, and the clipboard text differs from the selection, so both a copy and a paste
        // would show.
        ShowLogAfterDelete("alpha\nbeta");
        QCOMPARE(form->Memo1->toPlainText(), QString("lpha\nbeta"));
        SelectFromStart(4);
        QGuiApplication::clipboard()->setText("on the clipboard");

        QTest::keyClick(form->Memo1, Qt::Key(key), modifiers);

        QCOMPARE(form->Memo1->toPlainText(), QString("lpha\nbeta"));
        // Catches what the text comparison would miss: select all, or a key that only drops the
        // selection.
        QCOMPARE(form->Memo1->textCursor().selectedText(), QString("lpha"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("on the clipboard"));
    }

    void keysThatTypeNothingStillEdit() {
        ShowLogAfterDelete("alpha beta");
        QCOMPARE(form->Memo1->toPlainText(), QString("lpha beta"));

        SelectFromStart(4);
        QTest::keyClick(form->Memo1, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("lpha"));
        // Shift+Delete cuts the selected "lpha", leaving " beta" with its leading space.
        QTest::keyClick(form->Memo1, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(form->Memo1->toPlainText(), QString(" beta"));

        // End moves the caret behind " beta", so pasting "lpha" there gives " betalpha".
        QTest::keyClick(form->Memo1, Qt::Key_End);
        QTest::keyClick(form->Memo1, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(form->Memo1->toPlainText(), QString(" betalpha"));
        QCOMPARE(form->Memo1->contextMenuPolicy(), Qt::DefaultContextMenu);
    }

    void clicksPutTheCaretAtTheStart() {
        form->N6Click(nullptr);
        form->Memo1->setPlainText("first line of the log\nsecond line of the log");
        QWidget* view = form->Memo1->viewport();
        QTextCursor secondLine(form->Memo1->document()->findBlockByNumber(1));
        QRect second = form->Memo1->cursorRect(secondLine);
        // The press lands on the second line, away from position 0, so a caret found at 0
        // afterwards was moved there by the form and not by the press itself.
        QPoint from = second.center() + QPoint(5, 0);
        QPoint to = from + QPoint(60, 0);

        // A drag that ends inside the view is a click.
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // Moving 60 pixels with the button down would select text, which the release has to drop.
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        QCOMPARE(form->Memo1->textCursor().position(), 0);
        QVERIFY(!form->Memo1->textCursor().hasSelection());

        // A double-click selects a word, and the handler drops it at once.
        QTest::mouseDClick(view, Qt::LeftButton, {}, to);
        QCOMPARE(form->Memo1->textCursor().position(), 0);
        QVERIFY(!form->Memo1->textCursor().hasSelection());

        // A drag released outside the view is no click: its selection stays.
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QTest::mouseMove(view, to);
        // The point is 40 pixels past the right edge at the same height, so only the place of the
        // release differs from the first drag.
        QPoint outside(view->width() + 40, to.y());
        QTest::mouseRelease(view, Qt::LeftButton, {}, outside);
        QVERIFY(form->Memo1->textCursor().hasSelection());
    }
};

int main(int argc, char** argv) {
    // Widgets need an application object, so it is built before the tests run and outlives each
    // form, which exists only between init() and cleanup().
    desktop::TApplication app(argc, argv);
    WindowFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowFormTest.moc"
