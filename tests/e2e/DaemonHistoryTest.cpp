#include "tests/support/ChildProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;

const std::string kServer = PARLAN_SERVERD;
// "2026-12-15 23:15:00 " before each printed text.
constexpr std::size_t kTimeWidth = 20;

// The sum of N over the lines "parlan-serverd: history: N texts<why>".
std::size_t LostCount(std::string_view errors, const std::string& why) {
    const std::string_view head = "parlan-serverd: history: ";
    std::size_t count = 0;
    for (std::size_t at = errors.find(head); at != errors.npos; at = errors.find(head, at + 1)) {
        std::string_view line = errors.substr(at + head.size());
        // Cutting at the newline keeps a reason found on a later line from being credited to this
        // one.
        line = line.substr(0, line.find('\n'));
        std::size_t space = line.find(' ');
        // The reason is checked before the number is read, because other history lines, such as
        // the one about storing again, have no number after the head and std::stoul would throw. A
        // line "3 texts" followed by the reason adds 3.
        if (space != line.npos && line.find(why) != line.npos)
            count += std::stoul(std::string(line.substr(0, space)));
    }
    return count;
}

// Lines of stderr that report texts lost.
std::size_t LostLines(std::string_view errors) {
    std::size_t lines = 0;
    for (std::size_t at = errors.find(" not stored in "); at != errors.npos;
         at = errors.find(" not stored in ", at + 1))
        ++lines;
    return lines;
}

// When the query fails, for example because the table does not exist yet, the callback never runs
// and the result stays 0. A caller that polls then simply tries again.
int StoredCount(sqlite3* db) {
    int count = 0;
    sqlite3_exec(
        db, "SELECT count(*) FROM texts",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        },
        &count, nullptr);
    return count;
}

// Another program's hold on the whole file, taken once the daemon has stored
// its first text; null when it cannot be had.
sqlite3* LockOnceAnythingIsStored(const std::string& file) {
    sqlite3* other = nullptr;
    if (sqlite3_open(file.c_str(), &other) != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(other, 5000);
    for (int tries = 0; StoredCount(other) < 1 && tries < 500; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(other);
        return nullptr;
    }
    return other;
}

class DaemonHistoryTest : public testing::Test {
  protected:
    std::string File() const { return dir_.File("history.sqlite"); }

    std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments,
                                        const std::string& program = kServer) {
        // Port 0 lets the system pick a free port, which is then read from the daemon's own
        // output. The program goes in front because the child takes its whole command line from
        // this list.
        arguments.insert(arguments.begin(), {program, "--port", "0"});
        auto server = std::make_unique<ChildProcess>(arguments);
        port_ = WaitListening(*server).value_or(0);
        EXPECT_NE(port_, 0) << server->Errors();
        return server;
    }
    static void Stop(std::unique_ptr<ChildProcess>& server) {
        server->Signal(SIGTERM);
        EXPECT_EQ(server->WaitForExit(), 0) << server->Errors();
    }
    // Sends each text alone and waits for it to come back, so that no two
    // are read as one.
    void Say(LoopbackClient& client, const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            // Dropping what came earlier makes both the size and the comparison below apply to
            // this text alone.
            client.TakeReceived();
            client.Send(text);
            // A failed assertion here leaves only this helper; the calling test goes on.
            ASSERT_TRUE(client.WaitReceived(text.size()));
            ASSERT_EQ(client.Received(), text);
        }
    }
    // The texts --print-history prints, without their times.
    std::vector<std::string> Printed(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {kServer, "--print-history", "--history", File()});
        ChildProcess print(arguments);
        EXPECT_EQ(print.WaitForExit(), 0) << print.Errors();
        std::vector<std::string> texts;
        std::string_view output = print.Output();
        while (!output.empty()) {
            std::size_t end = output.find('\n');
            std::string_view line = output.substr(0, end);
            EXPECT_GE(line.size(), kTimeWidth);
            // A line shorter than the time column has already failed the check above. The minimum
            // keeps substr from throwing on it, so the remaining lines are still read.
            texts.emplace_back(line.substr(std::min(kTimeWidth, line.size())));
            // The last line may lack a newline; then the whole rest is removed and the loop ends.
            output.remove_prefix(end == output.npos ? output.size() : end + 1);
        }
        return texts;
    }

    TempDir dir_;
    uint16_t port_ = 0;
};

TEST_F(DaemonHistoryTest, RestartKeepsTheHistoryAndPrintHistoryShowsItEscaped) {
    auto server = Start({"--history", File()});
    {
        LoopbackClient client(port_);
        ASSERT_TRUE(client.WaitReceived(2));
        Say(client, {"#MAlpha: one", "#PAlpha: two\x01\\"});
    }
    Stop(server);

    server = Start({"--history", File()});
    {
        LoopbackClient client(port_);
        ASSERT_TRUE(client.WaitReceived(2));
        Say(client, {"#MBeta: three"});
    }
    Stop(server);

    // The two leading characters of each sent text are not printed. The byte 0x01 comes out as the
    // four characters \x01 and the single backslash is doubled, so an escape can be told from
    // typed text.
    const std::vector<std::string> all = {"Alpha: one", "Alpha: two\\x01\\\\", "Beta: three"};
    EXPECT_EQ(Printed(), all);
    EXPECT_EQ(Printed({"--since", "-1h"}), all);
    // A start time far in the future is valid and matches nothing: the output is empty, yet the
    // exit status is still 0.
    EXPECT_EQ(Printed({"--since", "2999-01-01T00:00:00Z"}), std::vector<std::string>{});
}

TEST_F(DaemonHistoryTest, RefusesHistoryArgumentsThatMakeNoSense) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--print-history", "--since", "yesterday"}, "bad time 'yesterday'"},
        {{"--print-history", "--since"}, "--since needs a time"},
        {{"--since", "-1h"}, "--since goes with --print-history"},
        {{"--print-history", "--no-history"}, "--print-history reads the history"},
        {{"--history"}, "--history needs a file"},
        {{"--history="}, "--history needs a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), kServer);
        ChildProcess bad(arguments);
        // Status 2 is the one for wrong usage, so each of these must end by itself without a
        // signal.
        EXPECT_EQ(bad.WaitForExit(), 2);
        EXPECT_NE(bad.Errors().find(c.error), std::string::npos) << bad.Errors();
    }
}

// The default file lies beside the program of an unpacked build; a copy of
// the program in a folder of its own shows what it writes there.
TEST_F(DaemonHistoryTest, OnlyAHistoryThatIsOnWritesItsFile) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string settings;
        bool written;
    } cases[] = {
        {"on by default", {}, "", true},
        {"--no-history", {"--no-history"}, "", false},
        {"Keep=0", {}, "[History]\nKeep=0\n", false},
        {"File= of set.ini", {}, "[History]\nFile=elsewhere.sqlite\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder, so a history file left by one case cannot count for the
        // next.
        TempDir folder;
        std::string program = folder.File("parlan-serverd");
        std::filesystem::copy_file(kServer, program);
        if (!c.settings.empty())
            WriteFile(folder.File("set.ini"), c.settings);
        auto server = Start(c.arguments, program);
        {
            LoopbackClient client(port_);
            ASSERT_TRUE(client.WaitReceived(2));
            Say(client, {"#Mhello"});
        }
        Stop(server);
        // Looked at only after the daemon has exited, when it can no longer create the file.
        EXPECT_EQ(std::filesystem::exists(folder.File("history.sqlite")), c.written);
        if (c.settings.find("File=") != std::string::npos) {
            EXPECT_TRUE(std::filesystem::exists(folder.File("elsewhere.sqlite")));
        }
    }
}

// Another program holds the file: the texts still reach everybody, the
// history loses them with a line that says so, and takes up again after.
TEST_F(DaemonHistoryTest, LockedFileCostsHistoryEntriesNeverATextAndStoringResumes) {
    auto server = Start({"--history", File()});
    LoopbackClient alpha(port_);
    ASSERT_TRUE(alpha.WaitReceived(2));
    LoopbackClient beta(port_);
    ASSERT_TRUE(alpha.WaitReceived(4));
    ASSERT_TRUE(beta.WaitReceived(2));
    Say(alpha, {"#Mbefore"});

    // "before" is stored before the lock is taken.
    sqlite3* other = LockOnceAnythingIsStored(File());
    ASSERT_NE(other, nullptr);
    std::vector<std::string> locked;
    for (int i = 0; i < 20; ++i)
        locked.push_back("#Mwhile locked " + std::to_string(i));
    beta.TakeReceived();
    Say(alpha, locked);
    std::string all;
    for (const std::string& text : locked)
        all += text;
    ASSERT_TRUE(beta.WaitReceived(all.size()));
    EXPECT_NE(beta.Received().find(all), std::string::npos);
    // The lock holds until every one of them was counted lost.
    const std::string why = " not stored in " + File() + ": begin: database is locked";
    EXPECT_TRUE(server->WaitForError(
        [&](std::string_view errors) { return LostCount(errors, why) == locked.size(); }));

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    Say(alpha, {"#Mafter"});
    EXPECT_TRUE(
        server->WaitForError("parlan-serverd: history: storing texts in " + File() + " again"));
    Stop(server);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"before", "after"}));
}

// Two clients, one saying and one only listening, on a daemon that keeps
// its history in the test's file.
class RelayedWhileFailingTest : public DaemonHistoryTest {
  protected:
    void Connect() {
        alpha_ = std::make_unique<LoopbackClient>(port_);
        ASSERT_TRUE(alpha_->WaitReceived(2));
        beta_ = std::make_unique<LoopbackClient>(port_);
        ASSERT_TRUE(alpha_->WaitReceived(4));
        ASSERT_TRUE(beta_->WaitReceived(2));
        beta_->TakeReceived();
    }
    // Says text and checks that the listener got it too.
    void SayToBoth(const std::string& text) {
        Say(*alpha_, {text});
        heard_ += text;
        ASSERT_TRUE(beta_->WaitReceived(heard_.size()));
        ASSERT_EQ(beta_->Received(), heard_);
        ++said_;
    }

    std::unique_ptr<LoopbackClient> alpha_;
    std::unique_ptr<LoopbackClient> beta_;
    std::string heard_;
    std::size_t said_ = 0;
};

// The file cannot grow (a file size limit, as on a full disk): every text
// still reaches everybody; the ones not stored are counted on stderr, one
// line a second at most; once there is room, storing resumes.
TEST_F(RelayedWhileFailingTest, AFullDiskCostsHistoryEntriesNeverATextAndStoringResumes) {
    std::unique_ptr<ChildProcess> server;
    {
        // The daemon inherits the limit; the file is made, then fills.
        FileSizeLimit full(96 << 10);
        server = Start({"--history", File()});
    }
    Connect();
    const std::string why = " not stored in " + File() + ": ";
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000 && LostCount(server->Errors(), why) == 0; ++i) {
        SayToBoth("#Mfilling the disk " + std::to_string(i) + std::string(200, '.'));
        // Takes in what stderr has so far.
        server->WaitForError([&](std::string_view errors) { return LostCount(errors, why) > 0; },
                             50ms);
    }
    ASSERT_GT(LostCount(server->Errors(), why), 0u) << server->Errors();
    for (int i = 0; i < 20; ++i)
        SayToBoth("#Mon a full disk " + std::to_string(i));
    EXPECT_TRUE(server->WaitForError(
        [&](std::string_view errors) { return LostCount(errors, why) >= 20; }));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(LostLines(server->Errors()), static_cast<std::size_t>(seconds) + 2)
        << server->Errors();

    ASSERT_TRUE(LiftFileSizeLimit(server->Pid()));
    SayToBoth("#Mafter");
    EXPECT_TRUE(
        server->WaitForError("parlan-serverd: history: storing texts in " + File() + " again"));
    Stop(server);
    std::vector<std::string> printed = Printed();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "after");
    // Every text was stored or counted lost.
    EXPECT_EQ(printed.size() + LostCount(server->Errors(), why), said_) << server->Errors();
}

// Another process holds the file for 10 s while texts keep coming.
TEST_F(RelayedWhileFailingTest, ADatabaseLockedForTenSecondsCostsOnlyHistoryEntries) {
    auto server = Start({"--history", File()});
    Connect();
    SayToBoth("#Mbefore");
    // "before" is stored before the lock is taken.
    sqlite3* other = LockOnceAnythingIsStored(File());
    ASSERT_NE(other, nullptr);
    auto locked = std::chrono::steady_clock::now();
    std::size_t during = 0;
    for (; std::chrono::steady_clock::now() - locked < 10s; ++during) {
        SayToBoth("#Mwhile locked " + std::to_string(during));
        std::this_thread::sleep_for(100ms);
    }
    const std::string why = " not stored in " + File() + ": begin: database is locked";
    EXPECT_TRUE(server->WaitForError([&](std::string_view errors) {
        return LostCount(errors, why) == during;
    })) << server->Errors();
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - locked).count();
    // One line a second at most, however many texts were lost.
    EXPECT_LE(LostLines(server->Errors()), static_cast<std::size_t>(seconds) + 2)
        << server->Errors();

    SayToBoth("#Mafter");
    EXPECT_TRUE(
        server->WaitForError("parlan-serverd: history: storing texts in " + File() + " again"));
    Stop(server);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"before", "after"}));
}

} // namespace
} // namespace test
