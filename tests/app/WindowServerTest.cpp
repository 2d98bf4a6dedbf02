// Start, Stop and the close query through the window's own controls, with
// real clients on 127.0.0.1 chatting into both views.

#include "app/Memo.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/UserListView.h"
#include "desktop/Application.h"
#include "desktop/ErrorReport.h"
#include "tests/app/WindowClient.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <QAction>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

using Command = std::function<void(TForm1&)>;
// Lets the test table store the commands in a QVariant, for addColumn and QFETCH.
Q_DECLARE_METATYPE(Command)

using Clients = std::vector<std::unique_ptr<WindowClient>>;

// set.ini's settings with the port replaced.
server::SettingsSource PortOnly(int32_t port) {
    // The port is captured by value, so the source outlives this call, and the file is read anew
    // each time it is asked. Port 0 lets the system choose a free port, which Port() then reads
    // back.
    return [port] {
        server::Settings settings = server::SettingsFromFile();
        settings.port = port;
        return settings;
    };
}

// Every test gets a new window from init() and loses it in cleanup(). The folder lasts for the
// whole run, so each window is given the same history path.
class WindowServerTest : public QObject {
    Q_OBJECT

    test::TempDir files;
    std::unique_ptr<TForm1> form;
    // Texts of the error boxes in the order shown; the size tells whether a step raised another
    // one.
    QStringList boxes;

    uint16_t Port() const { return form->ServerSocket1.BoundPort(); }

    // Start controls and their companions N11 and SpeedButton7 are enabled only while stopped,
    // Stop controls only while running. A failing QCOMPARE leaves just this helper: the test is
    // marked failed, but its caller goes on.
    void VerifyCommandState(bool started) {
        QCOMPARE(form->N2->isEnabled(), !started);
        QCOMPARE(form->SpeedButton1->isEnabled(), !started);
        QCOMPARE(form->N11->isEnabled(), !started);
        QCOMPARE(form->SpeedButton7->isEnabled(), !started);
        QCOMPARE(form->N3->isEnabled(), started);
        QCOMPARE(form->SpeedButton2->isEnabled(), started);
        QCOMPARE(form->StatusBar1->currentMessage(),
                 QString(started ? "Сервер активирован" : "Сервер выключен"));
    }

    // Connects one client per name; once the last connect has polled them all,
    // each answers with its name.
    [[nodiscard]] bool Join(Clients& clients, const std::vector<std::string>& names) {
        // clients must come in empty, since clients[i] is paired with names[i].
        for (std::size_t i = 0; i < names.size(); ++i) {
            clients.push_back(std::make_unique<WindowClient>(Port()));
            if (!clients.back()->WaitFor("#N"))
                return false;
        }
        for (std::size_t i = 0; i < names.size(); ++i)
            clients[i]->Send("#N" + names[i]);
        // The count must match exactly, so this works only while nobody else is listed.
        int expected = static_cast<int>(names.size());
        return QTest::qWaitFor([&] { return form->ListBox1->count() == expected; }, 5000);
    }

    QStringList ShownNames() const {
        QStringList names;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            names << form->ListBox1->item(i)->text();
        return names;
    }

  private slots:
    // Made once and deleted after the last cleanup(), so it outlives each window that may open it.
    void initTestCase() { AboutBox = new TAboutBox; }
    void cleanupTestCase() { delete AboutBox; }

    void init() {
        form = std::make_unique<TForm1>();
        form->SetSettingsSource(PortOnly(0));
        form->SetHistoryFile(files.File("history.sqlite"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        desktop::SetErrorBoxHook([this](QMessageBox& box) {
            boxes << box.text();
            // Posted rather than called, so the box is accepted from the event loop after the hook
            // has returned. With the box as context, the call is dropped if the box goes first.
            QTimer::singleShot(0, &box, &QDialog::accept);
        });
    }

    void cleanup() {
        // The window goes while the hook is still set, so a box raised during its destruction is
        // answered too instead of waiting for a click.
        form.reset();
        desktop::SetErrorBoxHook(nullptr);
        boxes.clear();
    }

    void startAndStop_data() {
        QTest::addColumn<Command>("start");
        QTest::addColumn<Command>("stop");
        // Each row runs the whole of startAndStop, once through the menu actions and once through
        // real clicks on the buttons.
        QTest::newRow("menu items") << Command([](TForm1& f) { f.N2->trigger(); })
                                    << Command([](TForm1& f) { f.N3->trigger(); });
        QTest::newRow("tool-bar buttons")
            << Command([](TForm1& f) { QTest::mouseClick(f.SpeedButton1, Qt::LeftButton); })
            << Command([](TForm1& f) { QTest::mouseClick(f.SpeedButton2, Qt::LeftButton); });
    }

    void startAndStop() {
        QFETCH(Command, start);
        QFETCH(Command, stop);
        start(*form);
        VerifyCommandState(true);
        QVERIFY(form->ServerSocket1.Active());
        QVERIFY(Port() != 0);

        Clients clients;
        QVERIFY(Join(clients, {"bob", "alice"}));
        clients[1]->Send("#Mhi");
        for (auto& client : clients) {
            QVERIFY(client->WaitFor("#Mhi"));
            // Emptied here so that the check after Stop can show that nothing more was sent before
            // the close.
            client->Forget();
        }
        QCOMPARE(form->Memo1->toPlainText(), QString("hi\n"));

        stop(*form);
        VerifyCommandState(false);
        QVERIFY(!form->ServerSocket1.Active());
        QCOMPARE(form->ListBox1->count(), 0);
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        for (auto& client : clients) {
            QVERIFY(client->WaitForClose());
            QCOMPARE(client->Received(), std::string());
        }

        // A new start begins empty and fills again as clients answer.
        start(*form);
        VerifyCommandState(true);
        QCOMPARE(form->ListBox1->count(), 0);
        // A fresh vector, as Join needs; the old clients' connections ended with Stop.
        Clients again;
        QVERIFY(Join(again, {"carol"}));
        QCOMPARE(ShownNames(), QStringList({"carol"}));
        QVERIFY(boxes.isEmpty());
    }

    // Nothing listens after a failed Start, so the window says so and the port
    // can be changed and Start given again at once, with no Stop in between.
    void startOnABusyPortReportsAndStops() {
        // On every interface, as another program holding the port would.
        test::HeldPort holder({.address = INADDR_ANY});
        form->SetSettingsSource(PortOnly(holder.Port()));
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        QVERIFY(boxes.isEmpty()); // shown from the event loop, not inside the handler
        QVERIFY(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 5000));
        QCOMPARE(boxes.size(), 1);
        // 98 is EADDRINUSE on Linux.
        QVERIFY2(boxes[0].endsWith("(98), on API 'bind'"), qPrintable(boxes[0]));
        VerifyCommandState(false);
        QVERIFY(!form->ServerSocket1.Active());

        holder.Release();
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        VerifyCommandState(true);
        QVERIFY(form->ServerSocket1.Active());
        // The source still names the busy port, so the second Start must get exactly that one.
        QCOMPARE(Port(), holder.Port());
        Clients clients;
        QVERIFY(Join(clients, {"after"}));
        // Error boxes come from the event loop; this gives a late one time to show up before the
        // count is checked.
        QTest::qWait(20);
        QCOMPARE(boxes.size(), 1);
    }

    void startWithAKeyOthersMayReadReportsAndStops() {
        test::TempDir dir;
        // Mode 0604 lets others read the key while the group may not.
        test::TestCertificate certificate(dir, 0604);
        // Captures by reference, so the window may ask this source only while certificate lives,
        // that is, within this test.
        form->SetSettingsSource([&] {
            server::Settings settings = PortOnly(0)();
            settings.webPort = 0;
            settings.webCert = certificate.cert;
            settings.webKey = certificate.key;
            return settings;
        });
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 5000));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains(QString::fromStdString(certificate.key)) &&
                     boxes[0].contains("mode 0604"),
                 qPrintable(boxes[0]));
        VerifyCommandState(false);
        QVERIFY(!form->ServerSocket1.Active());

        // The path stays the same; only the mode changes, so the next Start has to look at the
        // file again.
        QCOMPARE(::chmod(certificate.key.c_str(), 0600), 0);
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        VerifyCommandState(true);
        QVERIFY(form->ServerSocket1.Active());
        QCOMPARE(boxes.size(), 1);
    }

    void clientsChatIntoBothViews() {
        form->N2Click(nullptr);
        // "Борис" in Windows-1251. The bytes are not valid UTF-8, unlike "Юля" below, so one list
        // mixes both encodings.
        const std::string boris1251 = "\xC1\xEE\xF0\xE8\xF1";
        Clients clients;
        QVERIFY(Join(clients, {"zed", "Alice", "Юля", boris1251, "bob"}));
        QCOMPARE(ShownNames(), QStringList({"Alice", "bob", "zed", "Борис", "Юля"}));
        // The row shows decoded text but keeps the name's bytes as they were received.
        QCOMPARE(form->ListBox1->item(3)->data(ListBoxUserList::kNameBytesRole).toByteArray(),
                 QByteArray::fromStdString(boris1251));
        // Clients get those original bytes, not a re-encoded name, in the order of the view and
        // with a semicolon after each name.
        const std::string fullList = "#UAlice;bob;zed;" + boris1251 + ";Юля;";
        for (auto& client : clients)
            QVERIFY(client->WaitFor(fullList));

        // Chat texts arrive while the user list is shown.
        const std::string privet1251 = "#M\xCF\xF0\xE8\xE2\xE5\xF2";
        const std::vector<std::pair<int, std::string>> chat = {
            {0, "#Mhello"}, {3, privet1251}, {2, "#Mone\r\ntwo"}};
        // Each text must reach all clients before the next is sent; this fixes the order the log
        // is compared in.
        for (const auto& [sender, text] : chat) {
            clients[sender]->Send(text);
            for (auto& client : clients)
                QVERIFY(client->WaitFor(text));
        }
        QVERIFY(form->ListBox1->isVisible());
        form->N6Click(nullptr);
        QVERIFY(form->Memo1->isVisible());
        // Newest first: "hello" was sent first and stands last. A text of two lines keeps its own
        // order, with \r\n turned into one line break.
        QCOMPARE(form->Memo1->toPlainText(), QString("one\ntwo\nПривет\nhello\n"));
    }

    void closingTheWindowClosesEveryConnection() {
        form->N2Click(nullptr);
        Clients clients;
        QVERIFY(Join(clients, {"first", "second"}));
        for (auto& client : clients) {
            // Waiting for the complete list before Forget() keeps a late list from landing in what
            // must stay empty until the close.
            QVERIFY(client->WaitFor("#Ufirst;second;"));
            client->Forget();
        }
        QVERIFY(form->close());
        QVERIFY(!form->ServerSocket1.Active());
        VerifyCommandState(false);
        for (auto& client : clients) {
            QVERIFY(client->WaitForClose());
            QCOMPARE(client->Received(), std::string());
        }
    }

    void relayGoesOnBehindTheAboutBox() {
        form->N2Click(nullptr);
        Clients clients;
        bool joined = false;
        QStringList namesWhileOpen;
        QString logWhileOpen;
        // Queued beforehand because N9Click returns only when the dialog ends; the timer fires in
        // the dialog's event loop. Results are stored and checked afterwards, since a failing
        // QVERIFY in here would return before reject() and leave the dialog open.
        QTimer::singleShot(0, this, [&] {
            // The comma operator sends the text and yields the result of the wait; if Join fails,
            // neither runs.
            joined = Join(clients, {"during", "about"}) &&
                     (clients[0]->Send("#Mbehind the dialog"),
                      QTest::qWaitFor([&] { return !form->Memo1->toPlainText().isEmpty(); }));
            namesWhileOpen = ShownNames();
            logWhileOpen = form->Memo1->toPlainText();
            AboutBox->reject();
        });
        form->N9Click(nullptr);
        QVERIFY(joined);
        QCOMPARE(namesWhileOpen, QStringList({"about", "during"}));
        QCOMPARE(logWhileOpen, QString("behind the dialog\n"));
    }
};

// Written out instead of QTEST_MAIN because the window runs under desktop::TApplication, which has
// to exist before any widget. qExec returns non-zero when a test fails, and that becomes the exit
// status.
int main(int argc, char** argv) {
    desktop::TApplication app(argc, argv);
    desktop::TApplication::SetTitle("Tobel Parlan 1.0 - Server");
    WindowServerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowServerTest.moc"
