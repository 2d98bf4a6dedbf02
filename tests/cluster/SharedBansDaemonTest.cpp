#include "tests/cluster/RedisServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ServerCtl.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;

const std::string kServer = PARLAN_SERVERD;
const std::string kCtl = PARLAN_SERVERCTL;
constexpr std::string_view kJoined = "parlan-serverd: joined room";

// One daemon of the room with its own control socket and ban file.
struct Node {
    Node(const TempDir& dir, const std::string& name, const std::string& url)
        : control(dir.File(name + ".control")), banFile(dir.File(name + ".bans")), url(url) {}

    void Start(bool waitJoined = true) {
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{kServer, "--port", "0", "--cluster", url, "--control", control,
                                     "--ban-file", banFile, "--no-chat-log", "--no-history"});
        std::optional<uint16_t> listening = WaitListening(*process);
        ASSERT_TRUE(listening) << process->Errors();
        port = *listening;
        if (waitJoined) {
            ASSERT_TRUE(process->WaitForError(kJoined, 1)) << process->Errors();
        }
    }
    void Stop() {
        process->Signal(SIGTERM);
        EXPECT_EQ(process->WaitForExit(), 0);
    }
    CtlResult Ask(const std::vector<std::string>& command) const {
        return Ctl(kCtl, control, command);
    }
    // Waits until `bans` answers this list.
    bool WaitBans(const std::string& list) const {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Ask({"bans"}).output != list) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Whether a client from `from` is polled (admitted) or closed unpolled.
    bool Admits(const std::string& from) const {
        LoopbackClient client("127.0.0.1", port, 0, from);
        if (client.WaitReceived(2))
            return client.Received() == "#N";
        EXPECT_TRUE(client.WaitEnded());
        EXPECT_EQ(client.Received(), "");
        return false;
    }

    std::string control;
    std::string banFile;
    std::string url;
    uint16_t port = 0;
    std::unique_ptr<ChildProcess> process;
};

class SharedBansDaemonTest : public testing::Test {
  protected:
    void SetUp() override { redis.Start(); }

    RedisServer redis;
    TempDir dir;
};

TEST_F(SharedBansDaemonTest, ABanOnOneNodeClosesAndRefusesOnTheOtherAndAnUnbanThereLiftsIt) {
    Node a(dir, "a", redis.Url("office"));
    Node b(dir, "b", redis.Url("office"));
    a.Start();
    b.Start();
    LoopbackClient onB("127.0.0.1", b.port, 0, "127.0.0.2");
    ASSERT_TRUE(onB.WaitReceived(2));

    CtlResult ban = a.Ask({"ban", "127.0.0.2", "1d"});
    ASSERT_EQ(ban.status, 0) << ban.errors;
    // B closes its own connection from the address, then refuses at accept.
    EXPECT_TRUE(onB.WaitEnded());
    EXPECT_TRUE(
        b.process->WaitForError("parlan-serverd: bans from the room: banned 127.0.0.2 until "))
        << b.process->Errors();
    EXPECT_TRUE(b.process->WaitForError(onB.LocalEndpoint() + " disconnected"));
    EXPECT_FALSE(b.Admits("127.0.0.2"));
    EXPECT_TRUE(b.Admits("127.0.0.3"));
    EXPECT_NE(b.Ask({"stats"}).output.find("kicked_total\t1\n"), std::string::npos);
    // The same end on both.
    std::string list = a.Ask({"bans"}).output;
    EXPECT_EQ(list.rfind("127.0.0.2\tuntil ", 0), 0u) << list;
    EXPECT_EQ(b.Ask({"bans"}).output, list);

    CtlResult unban = b.Ask({"unban", "127.0.0.2"});
    ASSERT_EQ(unban.status, 0) << unban.errors;
    ASSERT_TRUE(a.WaitBans(""));
    EXPECT_TRUE(a.process->WaitForError("bans from the room: lifted 127.0.0.2"));
    EXPECT_TRUE(a.Admits("127.0.0.2"));
    a.Stop();
    b.Stop();
}

// A node that comes later gets the room's bans and keeps them in its file,
// so that it refuses them when started again while Redis is away. A bad
// entry put in Redis by hand is skipped with an error line.
TEST_F(SharedBansDaemonTest, ALateNodeGetsTheRoomsBansAndKeepsThemWithoutRedis) {
    Node a(dir, "a", redis.Url("office"));
    a.Start();
    ASSERT_EQ(a.Ask({"ban", "10.1.0.0/16", "2h"}).status, 0);
    ASSERT_EQ(a.Ask({"ban", "127.0.0.4"}).status, 0);
    redis.Command("HSET parlan:{office}:bans %s %s", "10.2.0.1/8", "-");
    redis.Command("HSET parlan:{office}:bans %s %s", "127.0.0.9", "soon\x1b[2J");

    Node late(dir, "late", redis.Url("office"));
    late.Start();
    std::string list = a.Ask({"bans"}).output;
    ASSERT_NE(list.find("10.1.0.0/16\tuntil "), std::string::npos) << list;
    EXPECT_TRUE(late.WaitBans(list));
    EXPECT_FALSE(late.Admits("127.0.0.4"));
    EXPECT_TRUE(late.process->WaitForError("room's ban list: entry skipped: '10.2.0.1/8'"))
        << late.process->Errors();
    EXPECT_TRUE(late.process->WaitForError(
        "room's ban list: entry skipped: bad end time 'soon\\x1b[2J' for 127.0.0.9"))
        << late.process->Errors();
    late.Stop();

    redis.Stop();
    late.Start(false);
    EXPECT_FALSE(late.Admits("127.0.0.4"));
    EXPECT_EQ(late.Ask({"bans"}).output, list);
    late.Stop();
    a.Stop();
}

// A hash that somebody else filled cannot make every accept as slow as it
// likes: past 10,000 bans the rest are skipped, and that is said.
TEST_F(SharedBansDaemonTest, NoMoreThanTenThousandBansAreTakenFromTheRoom) {
    ASSERT_EQ(redis.Command("EVAL %s 1 parlan:{office}:bans",
                            "for i = 0, 10009 do redis.call('HSET', KEYS[1], '10.' .. "
                            "math.floor(i / 256) .. '.' .. (i % 256) .. '.1', '-') end return 1"),
              "1");
    Node node(dir, "a", redis.Url("office"));
    node.Start();
    EXPECT_TRUE(node.process->WaitForError("room's ban list: more than 10000 entries; the rest "
                                           "are skipped"))
        << node.process->Errors();
    std::string stats = node.Ask({"stats"}).output;
    EXPECT_NE(stats.find("bans\t10000\n"), std::string::npos) << stats;
    node.Stop();
}

// Bans made while Redis was away reach the room when it returns; a room
// whose Redis lost its data is seeded again from the first node back.
TEST_F(SharedBansDaemonTest, BansMadeWhileRedisWasAwayReachTheRoomWhenItReturns) {
    Node a(dir, "a", redis.Url("office"));
    Node b(dir, "b", redis.Url("office"));
    a.Start();
    b.Start();
    ASSERT_EQ(a.Ask({"ban", "127.0.0.5"}).status, 0);
    ASSERT_TRUE(b.WaitBans("127.0.0.5\tpermanent\n"));

    redis.Stop();
    ASSERT_EQ(a.Ask({"ban", "127.0.0.6"}).status, 0);
    ASSERT_EQ(a.Ask({"unban", "127.0.0.5"}).status, 0);
    redis.Start();
    EXPECT_TRUE(b.WaitBans("127.0.0.6\tpermanent\n"));
    EXPECT_FALSE(b.Admits("127.0.0.6"));
    EXPECT_TRUE(b.Admits("127.0.0.5"));
    a.Stop();
    b.Stop();
}

} // namespace
} // namespace test
