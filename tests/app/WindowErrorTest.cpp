// The application's error report: the text rule, one box at a time, and
// errors that escape an event handler.

#include "desktop/Application.h"
#include "desktop/ErrorReport.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

// What a box looked like when the hook saw it, copied because the box is gone by the time the
// tests compare.
struct SeenBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int otherBoxesShown;
};

// The hook calls this before its own box is visible, so 0 means that no other box is open.
int VisibleMessageBoxes() {
    int count = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox*>(window) && window->isVisible();
    return count;
}

} // namespace

class WindowErrorTest : public QObject {
    Q_OBJECT

    QList<SeenBox> seen;
    std::function<void()> onFirstBox;

  private slots:
    void init() {
        seen.clear();
        onFirstBox = nullptr;
        desktop::SetErrorBoxHook([this](QMessageBox& box) {
            seen.append({box.text(), box.windowTitle(), box.icon(), box.standardButtons(),
                         VisibleMessageBoxes()});
            // Runs for the first box only; otherwise the reports it makes would bring boxes that
            // make further reports.
            if (seen.size() == 1 && onFirstBox)
                onFirstBox();
            // Accepting is put off until the box's event loop runs, since the box is not yet shown
            // here. With the box as context, the call is dropped if the box goes first.
            QTimer::singleShot(0, &box, &QDialog::accept);
        });
    }

    void cleanup() { desktop::SetErrorBoxHook(nullptr); }

    // The last character decides: one above the full stop in code order gets a full stop added,
    // others are left alone. So "(98)" stays, as the parenthesis is 0x29 and the full stop 0x2E,
    // while "path/" becomes "path/." because the slash is 0x2F. The Cyrillic row ends in a byte
    // above 0x7F, which must not be compared as a negative char.
    void textGetsAFullStopAfterCharactersAboveIt_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("socket error ending in a quote")
            << "Windows socket error: Connection reset by peer (104), on API 'recv'"
            << "Windows socket error: Connection reset by peer (104), on API 'recv'";
        QTest::newRow("asynchronous error ending in a digit") << "Asynchronous socket error 104"
                                                              << "Asynchronous socket error 104.";
        QTest::newRow("letter") << "Unable to insert a line"
                                << "Unable to insert a line.";
        QTest::newRow("full stop itself") << "Done."
                                          << "Done.";
        QTest::newRow("comma, below the full stop") << "a,"
                                                    << "a,";
        QTest::newRow("hyphen, below the full stop") << "a-"
                                                     << "a-";
        QTest::newRow("closing parenthesis") << "(98)"
                                             << "(98)";
        QTest::newRow("slash, just above") << "path/"
                                           << "path/.";
        QTest::newRow("question mark") << "why?"
                                       << "why?.";
        QTest::newRow("Cyrillic letter") << "Ошибка"
                                         << "Ошибка.";
    }

    void textGetsAFullStopAfterCharactersAboveIt() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(desktop::ErrorBoxText(message.toStdString())), shown);
    }

    void boxesComeOneAtATimeInOrder() {
        onFirstBox = [] { desktop::ReportError("third, while the first is open"); };
        desktop::ReportError("first");
        desktop::ReportError("second");
        // ReportError only queues: no box may open before the event loop runs.
        QVERIFY(seen.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return seen.size() == 3; }, 5000));
        // Leaves time for a surplus fourth box to show up before the count is compared again.
        QTest::qWait(20);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[0].text, QString("first."));
        QCOMPARE(seen[1].text, QString("second."));
        QCOMPARE(seen[2].text, QString("third, while the first is open."));
        for (const SeenBox& box : seen) {
            QCOMPARE(box.otherBoxesShown, 0);
            QCOMPARE(box.caption, QString("Tobel Parlan 1.0 - Server"));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }

    // A storm of errors while a box is open: equal texts wait once, and past
    // 100 different ones the rest are counted in one last box.
    void aStormOfReportsLeavesAtMost101Waiting() {
        // The count is taken inside the first box's hook, when "first" itself no longer waits. The
        // repeated socket error takes one place and "error 0" to "error 98" take the other 99 of
        // the 100. The remaining 150 - 99 = 51 share one last box, which makes 101 waiting and 102
        // shown with "first". The final repeat finds its text already waiting, so it adds neither
        // a box nor to the 51.
        std::size_t waiting = 0;
        onFirstBox = [&] {
            for (int i = 0; i < 3; ++i)
                desktop::ReportError("Asynchronous socket error 104");
            for (int i = 0; i < 150; ++i)
                desktop::ReportError("error " + std::to_string(i));
            desktop::ReportError("Asynchronous socket error 104");
            waiting = desktop::WaitingReports();
        };
        desktop::ReportError("first");
        QVERIFY(QTest::qWaitFor([&] { return seen.size() == 102; }, 10000));
        QTest::qWait(20);
        QCOMPARE(waiting, std::size_t{101});
        QCOMPARE(seen.size(), 102);
        QCOMPARE(seen[1].text, QString("Asynchronous socket error 104."));
        QCOMPARE(seen[2].text, QString("error 0."));
        QCOMPARE(seen[100].text, QString("error 98."));
        QCOMPARE(seen[101].text,
                 QString::fromStdString(desktop::ErrorBoxText(desktop::LeftOutText(51))));
        QCOMPARE(desktop::WaitingReports(), std::size_t{0});
    }

    void errorEscapingAHandlerIsReportedAndTheLoopGoesOn() {
        QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
        bool laterEventRan = false;
        // Due after the throwing timer, so it runs only if the event loop survived the exception.
        QTimer::singleShot(10, [&] { laterEventRan = true; });
        QVERIFY(QTest::qWaitFor([&] { return laterEventRan && seen.size() == 1; }, 5000));
        QCOMPARE(seen[0].text, QString("handler failed."));
    }
};

// QTEST_MAIN would build a plain QApplication. These tests need desktop::TApplication, and the
// title set on it is the caption expected on the boxes.
int main(int argc, char** argv) {
    desktop::TApplication app(argc, argv);
    desktop::TApplication::SetTitle("Tobel Parlan 1.0 - Server");
    WindowErrorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowErrorTest.moc"
