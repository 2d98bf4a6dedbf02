#include "app/Unit2.h"
#include "net/ClientSocket.h"
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "tests/app/DialogAnswer.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <string>
#include <vector>

namespace {

enum class Closing { OkClick, Return, CloseBox };

// topLevelWidgets() also returns hidden windows, so visibility is tested as well.
QList<QWidget*> OtherVisibleWindows(const QWidget& dialog) {
    QList<QWidget*> others;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != &dialog && window->isVisible())
            others.append(window);
    }
    return others;
}

class LoggedTexts : public relay::StateLog {
  public:
    void Clear() override { lines.clear(); }
    // Inserts at the front, so lines runs from newest to oldest.
    void InsertLine(std::string_view text) override { lines.emplace(lines.begin(), text); }

    std::vector<std::string> lines;
};

// A listener and its relay driven by the Qt event loop, as in the window.
struct RunningServer {
    // The handlers are in place before Open, so no event can arrive without one. They capture
    // this, which ties the callbacks to this object's address.
    RunningServer() : relay(socket, users, log) {
        socket.OnClientConnect = [this](net::ClientSocket& c) { relay.ClientConnect(c); };
        socket.OnClientRead = [this](net::ClientSocket& c) { relay.ClientRead(c); };
        socket.OnClientDisconnect = [this](net::ClientSocket& c) { relay.ClientDisconnect(c); };
        socket.OnEventsHandled = [this] { relay.EventsHandled(); };
        socket.OnError = [this](const net::SocketError& error) { errors.push_back(error.Text()); };
        socket.Open();
        QObject::connect(&notifier, &QSocketNotifier::activated,
                         [this] { socket.ProcessEvents(); });
    }
    // Members are destroyed after this body has run, so the relay, users and log still exist for
    // whatever handlers Close may call.
    ~RunningServer() { socket.Close(); }

    net::ServerSocket socket;
    relay::UserList users;
    LoggedTexts log;
    relay::Relay relay;
    std::vector<std::string> errors;
    // Initialised before the constructor body calls Open, so the socket must already have its
    // event handle by then and keep the same one afterwards.
    QSocketNotifier notifier{socket.EventHandle(), QSocketNotifier::Read};
};

} // namespace

// Stands in for the desktop's mail program.
class MailProgram : public QObject {
    Q_OBJECT
  public slots:
    // Called by name through setUrlHandler, so it has to stay a slot and its name must match the
    // string passed there.
    void open(const QUrl& url) { opened.append(url.toString()); }

  public:
    QStringList opened;
};

class AboutBoxTest : public QObject {
    Q_OBJECT
  private slots:
    void looksAsLaidOut() {
        TAboutBox box;
        QCOMPARE(box.windowTitle(), QStringLiteral("About"));
        QCOMPARE(box.size(), QSize(298, 213));
        // Equal minimum and maximum sizes mean that the box cannot be resized.
        QCOMPARE(box.minimumSize(), box.maximumSize());
        const Qt::WindowFlags flags = box.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowContextHelpButtonHint)));
        QVERIFY(box.font().bold());
        QCOMPARE(box.font().pixelSize(), 13);

        QCOMPARE(box.Panel1->geometry(), QRect(8, 8, 281, 161));
        QCOMPARE(box.ProgramIcon->geometry(), QRect(8, 8, 65, 57));
        QVERIFY(box.ProgramIcon->hasScaledContents());
        // The picture keeps its own 32 by 32 pixels; scaled contents stretch it to the label's 65
        // by 57.
        QCOMPARE(box.ProgramIcon->pixmap().size(), QSize(32, 32));
        QCOMPARE(box.ProductName->text(), QStringLiteral("Tobel Parlan - Server"));
        QCOMPARE(box.ProductName->pos(), QPoint(88, 16));
        QCOMPARE(box.Version->text(), QStringLiteral("Version 1.0.0.0"));
        QCOMPARE(box.Version->pos(), QPoint(88, 40));
        QVERIFY(!box.Copyright->text().isEmpty());
        QCOMPARE(box.Copyright->pos(), QPoint(8, 80));
        QCOMPARE(box.Comments->text(), QString::fromUtf8(kContactAddress));
        QCOMPARE(box.Comments->pos(), QPoint(8, 104));
        QCOMPARE(box.Comments->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(box.Comments->cursor().shape(), Qt::PointingHandCursor);
        for (QLabel* label : box.findChildren<QLabel*>()) {
            // geometry() is relative to the parent widget, so comparing it with the panel's own
            // rect works for labels placed directly on the panel.
            QVERIFY2(box.Panel1->rect().contains(label->geometry()),
                     qPrintable(label->text() + " lies outside the panel"));
        }
        QCOMPARE(box.OKButton->text(), QStringLiteral("OK"));
        QCOMPARE(box.OKButton->geometry(), QRect(111, 180, 75, 25));
        QVERIFY(box.OKButton->isDefault());
        // OK is the only widget that may take the focus, so key presses start there.
        for (QWidget* child : box.findChildren<QWidget*>()) {
            if (child != box.OKButton)
                QCOMPARE(child->focusPolicy(), Qt::NoFocus);
        }
    }

    void okEnterAndTheCloseBoxClose_data() {
        QTest::addColumn<Closing>("how");
        QTest::newRow("OK clicked") << Closing::OkClick;
        QTest::newRow("Enter") << Closing::Return;
        QTest::newRow("close box") << Closing::CloseBox;
    }
    void okEnterAndTheCloseBoxClose() {
        QFETCH(Closing, how);
        TAboutBox box;
        bool focused = false;
        AnswerModal([&](QDialog& dialog) {
            // Read before the box closes and checked after exec(), so a wrong focus fails the test
            // without leaving the dialog open.
            focused = dialog.focusWidget() == box.OKButton;
            if (how == Closing::OkClick)
                QTest::mouseClick(box.OKButton, Qt::LeftButton);
            else if (how == Closing::Return)
                PressKey(dialog, Qt::Key_Return);
            else
                dialog.close();
        });
        box.exec();
        QVERIFY(focused);
        QVERIFY(!box.isVisible());
    }

    void escLeavesItOpen() {
        TAboutBox box;
        bool openAfterEsc = false;
        AnswerModal([&](QDialog& dialog) {
            // Esc goes first to the focused control and then straight to the dialog, covering both
            // routes. Handling pending events before reading the visibility lets a queued close
            // take effect.
            PressKey(dialog, Qt::Key_Escape);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QCoreApplication::processEvents();
            openAfterEsc = dialog.isVisible();
            dialog.close();
        });
        box.exec();
        QVERIFY(openAfterEsc);
    }

    void opensCentredFirstAndLaterWhereItWasLeft() {
        TAboutBox box;
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        const QPoint moved(40, 60);
        QPoint firstCentre;
        AnswerModal([&](QDialog& dialog) {
            // Must be read before the move, since it is the evidence for the centred first show.
            firstCentre = dialog.geometry().center();
            // Moved the way a window manager moves it, not through the widget.
            dialog.windowHandle()->setFramePosition(moved);
            // The move may arrive later as an event, so this keeps the event loop turning until
            // the position matches. On a timeout it leaves the callback without closing, and
            // AnswerModal's own timer ends exec().
            QTRY_COMPARE_WITH_TIMEOUT(dialog.frameGeometry().topLeft(), moved, 5000);
            dialog.close();
        });
        box.exec();
        // Manhattan length adds both offsets, so being 5 pixels off across and 3 down still
        // passes.
        QVERIFY((firstCentre - screenCentre).manhattanLength() <= 8);

        QPoint reopenedAt;
        // The same box object is shown again, so the position has to survive between two exec()
        // calls.
        AnswerModal([&](QDialog& dialog) {
            reopenedAt = dialog.frameGeometry().topLeft();
            dialog.close();
        });
        box.exec();
        QCOMPARE(reopenedAt, moved);
    }

    void handsTheMailLinkToTheDesktopAndStaysOpen() {
        MailProgram mail;
        QDesktopServices::setUrlHandler("mailto", &mail, "open");
        TAboutBox box;
        bool stayedOpen = false;
        AnswerModal([&](QDialog& dialog) {
            QTest::mouseClick(box.Comments, Qt::LeftButton);
            QCoreApplication::processEvents();
            stayedOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
            dialog.close();
        });
        box.exec();
        // The handler is registered for the whole process and points at a local object. It is
        // removed before the checks, because a failed check returns from the test at once.
        QDesktopServices::unsetUrlHandler("mailto");
        QCOMPARE(mail.opened, QStringList{"mailto:" + QString::fromUtf8(kContactAddress)});
        QVERIFY(stayedOpen);
    }

    void theRelayGoesOnBehindIt() {
        RunningServer server;
        TAboutBox box;
        QTcpSocket client;
        QByteArray received;
        bool relayedWhileOpen = false;
        // The steps keep the client from repeating itself: received only grows, so markers already
        // answered are still in it on each later read.
        enum { Connecting, Named, Chatted, Relayed } step = Connecting;
        QObject::connect(&client, &QTcpSocket::readyRead, [&] {
            // TCP may split a marker between two reads, so the search runs over everything
            // received so far.
            received += client.readAll();
            if (step == Connecting && received.contains("#N")) {
                client.write("#Nalice");
                step = Named;
            } else if (step == Named && received.contains("#U")) {
                client.write("#Mhello");
                step = Chatted;
            } else if (step == Chatted && received.contains("#Mhello")) {
                relayedWhileOpen = box.isVisible();
                step = Relayed;
                // Closes from the event loop, after this read handler has returned.
                QTimer::singleShot(0, &box, &QDialog::close);
            }
        });
        AnswerModal([&](QDialog&) {
            // Connecting only once the box is on the screen puts the whole exchange behind the
            // open dialog. If it stalls, AnswerModal's timer closes the box and the check below
            // prints what had arrived.
            client.connectToHost(QHostAddress::LocalHost, server.socket.BoundPort());
        });
        box.exec();

        QVERIFY2(relayedWhileOpen, received.constData());
        // The client is still connected here, so its name has to be in the list.
        QCOMPARE(server.users.Count(), 1);
        QCOMPARE(server.users.Item(0), std::string("alice"));
        QCOMPARE(server.log.lines, std::vector<std::string>{"hello"});
        QVERIFY(server.errors.empty());
    }

    void showsNothingWithoutAMailProgram() {
        TAboutBox box;
        bool stayedOpen = false;
        QList<QWidget*> others;
        AnswerModal([&](QDialog& dialog) {
            QTest::mouseClick(box.Comments, Qt::LeftButton);
            QCoreApplication::processEvents();
            stayedOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
            // Collected while the box is still open, so an error window raised by the click would
            // show up here.
            others = OtherVisibleWindows(dialog);
            dialog.close();
        });
        box.exec();
        QVERIFY(stayedOpen);
        QVERIFY(others.isEmpty());
    }
};

QTEST_MAIN(AboutBoxTest)
#include "DialogsAboutTest.moc"
