// ListBox1's context menu on a running window, offscreen: a real client is
// kicked by the connection behind its name, and banned by its address, which
// is then refused at accept, also after the window is made anew.

#include "app/Memo.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "desktop/ErrorReport.h"
#include "tests/app/DialogAnswer.h"
#include "tests/app/WindowClient.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

server::SettingsSource AnyPort() {
    return [] {
        server::Settings settings = server::SettingsFromFile();
        settings.port = 0;
        return settings;
    };
}

} // namespace

class WindowModerationTest : public QObject {
    Q_OBJECT

    test::TempDir dir;
    std::unique_ptr<TForm1> form;
    QStringList boxes;

    uint16_t Port() const { return form->ServerSocket1.BoundPort(); }

    void StartForm() {
        form = std::make_unique<TForm1>();
        form->SetSettingsSource(AnyPort());
        form->SetHistoryFile(dir.File("history.sqlite"));
        form->SetBanFile(dir.File("bans.db"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->N2->trigger();
        QVERIFY(form->ServerSocket1.Active());
    }

    // Clients from the given addresses; once the last connect has polled
    // them all, each answers with its name. Empty when they are not listed.
    std::vector<std::unique_ptr<WindowClient>>
    Join(const std::vector<std::pair<std::string, std::string>>& people) {
        std::vector<std::unique_ptr<WindowClient>> clients;
        for (const auto& [from, name] : people) {
            clients.push_back(std::make_unique<WindowClient>("127.0.0.1", Port(), 0, from));
            if (!clients.back()->WaitFor("#N"))
                return {};
        }
        for (std::size_t i = 0; i < people.size(); ++i)
            clients[i]->Send("#N" + people[i].second);
        int expected = static_cast<int>(people.size());
        if (!QTest::qWaitFor([&] { return form->ListBox1->count() == expected; }, 5000))
            return {};
        return clients;
    }

    // Opens the menu on the name's row as a right click does; false when
    // there is no such row or no menu came up.
    bool OpenMenuOn(const QString& name) {
        QList<QListWidgetItem*> items = form->ListBox1->findItems(name, Qt::MatchExactly);
        if (items.isEmpty())
            return false;
        QPoint at = form->ListBox1->visualItemRect(items.first()).center();
        emit form->ListBox1->customContextMenuRequested(at);
        bool shown = form->PopupMenu1->isVisible();
        form->PopupMenu1->hide();
        return shown;
    }

    // Whether a new client from `from` is polled, or closed before any poll.
    bool Admitted(const std::string& from) {
        WindowClient client("127.0.0.1", Port(), 0, from);
        bool settled = QTest::qWaitFor(
            [&] {
                client.Poll();
                return client.Ended() || !client.Received().empty();
            },
            5000);
        return settled && client.Received() == "#N";
    }

    void AnswerDuration(const QString& text) {
        AnswerModal([text](QDialog& dialog) {
            dialog.findChild<QLineEdit*>()->setText(text);
            dialog.accept();
        });
    }

  private slots:
    void initTestCase() { AboutBox = new TAboutBox; }
    void cleanupTestCase() { delete AboutBox; }

    void init() {
        desktop::SetErrorBoxHook([this](QMessageBox& box) {
            boxes << box.text();
            QTimer::singleShot(0, &box, &QDialog::accept);
        });
        StartForm();
    }

    void cleanup() {
        form.reset();
        desktop::SetErrorBoxHook(nullptr);
        boxes.clear();
    }

    // Of two clients from one address, only the one whose name was chosen
    // goes; the other stays listed.
    void kickClosesTheConnectionBehindTheName() {
        auto clients = Join({{"127.0.0.1", "bob"}, {"127.0.0.1", "alice"}});
        QVERIFY(!clients.empty());
        WindowClient* bob = clients[0].get();
        WindowClient* alice = clients[1].get();
        QVERIFY(!OpenMenuOn("nobody"));
        QVERIFY(OpenMenuOn("bob"));
        alice->Forget();
        form->N12->trigger();
        QVERIFY(bob->WaitForClose());
        // The others are polled, as when a client leaves.
        QVERIFY(alice->WaitFor("#N"));
        alice->Send("#Nalice");
        QVERIFY(QTest::qWaitFor([&] { return form->ListBox1->count() == 1; }, 5000));
        QCOMPARE(form->ListBox1->item(0)->text(), QString("alice"));
        QVERIFY(!alice->Ended());
        QVERIFY(form->Memo1->toPlainText().contains("1 connection closed"));
        QVERIFY(boxes.isEmpty());
    }

    void banAsksForTheDurationAndRefusesTheAddress() {
        auto clients = Join({{"127.0.0.2", "mallory"}});
        QVERIFY(!clients.empty());
        WindowClient* mallory = clients[0].get();
        // Cancel bans nothing; a duration that is no duration is refused.
        QVERIFY(OpenMenuOn("mallory"));
        AnswerModal([](QDialog& dialog) { dialog.reject(); });
        form->N13->trigger();
        AnswerDuration("soon");
        form->N13->trigger();
        QVERIFY(QTest::qWaitFor([&] { return boxes.size() == 1; }, 5000));
        QVERIFY2(boxes[0].contains("bad duration 'soon'"), qPrintable(boxes[0]));
        mallory->Poll();
        QVERIFY(!mallory->Ended());

        AnswerDuration("2h");
        form->N13->trigger();
        QVERIFY(mallory->WaitForClose());
        QVERIFY(form->Memo1->toPlainText().contains("banned 127.0.0.2 until "));
        QVERIFY(!Admitted("127.0.0.2"));
        QVERIFY(Admitted("127.0.0.3"));

        // Kept in the ban file: a window made anew refuses the address too.
        form.reset();
        StartForm();
        QVERIFY(!Admitted("127.0.0.2"));
        QCOMPARE(boxes.size(), 1);
    }
};

QTEST_MAIN(WindowModerationTest)
#include "WindowModerationTest.moc"
