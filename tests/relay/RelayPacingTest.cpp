// Polls and user lists paced by the loop's clock: what a storm of connects
// costs every client, and that every client still ends with the exact list.
#include "relay/Relay.h"

#include "relay/PassClock.h"
#include "relay/UserList.h"
#include "tests/support/FakeRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;
using Time = relay::PassClock::Clock::time_point;

class FakeClock : public relay::PassClock {
  public:
    Time Now() const override { return now; }
    void PassAt(Time at) override { wish = at; }

    Time now = Time{} + 1000s;
    std::optional<Time> wish;
};

class RelayPacingTest : public testing::Test {
  protected:
    RelayPacingTest() { relay_.SetClock(&clock_); }

    // Reads of a pass happen at its time.
    void At(std::chrono::milliseconds ms) { clock_.now = start_ + ms; }
    // The end of a pass at ms after the start.
    void PassAt(std::chrono::milliseconds ms) {
        At(ms);
        relay_.EventsHandled();
    }
    FakeConnection& Connect() {
        FakeConnection& connection = connections_.Append();
        relay_.ClientConnect(connection);
        return connection;
    }
    void Answer(FakeConnection& connection, const std::string& name) {
        connection.reads.push_back("#N" + name);
        relay_.ClientRead(connection);
    }
    // Two connections polled at 0 ms that answered at 1 ms, and that pass's list.
    std::pair<FakeConnection&, FakeConnection&> AnnAndBobListed() {
        FakeConnection& a = Connect();
        FakeConnection& b = Connect();
        PassAt(0ms);
        At(1ms);
        Answer(a, "Ann");
        Answer(b, "Bob");
        PassAt(1ms);
        return {a, b};
    }
    // Passes only when the clock was asked for one, until nothing waits.
    void RunUntilNothingWaits() {
        for (int i = 0; i < 100 && clock_.wish && *clock_.wish > clock_.now - 1ms; ++i) {
            clock_.now = std::max(clock_.now, *clock_.wish);
            clock_.wish.reset();
            relay_.EventsHandled();
        }
    }
    // The user list messages in what a connection received, tags included.
    static std::vector<std::string> Lists(const std::string& received) {
        std::vector<std::string> lists;
        for (auto at = received.find("#U"); at != std::string::npos;
             at = received.find("#U", at + 1))
            lists.push_back(received.substr(at, received.find('#', at + 1) - at));
        return lists;
    }
    static std::size_t Names(const std::string& list) {
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), ';'));
    }
    static int Count(const std::string& received, const std::string& tag) {
        int count = 0;
        for (auto at = received.find(tag); at != std::string::npos; at = received.find(tag, at + 1))
            ++count;
        return count;
    }

    FakeClock clock_;
    Time start_ = clock_.now;
    FakeConnectionList connections_;
    relay::UserList users_;
    RecordingLog log_;
    relay::Relay relay_{connections_, users_, log_};
};

TEST_F(RelayPacingTest, RoundsOfAStormWaitTwiceAsLongEachTimeUpToAFifthOfASecond) {
    FakeConnection& first = Connect();
    std::vector<long> polls;
    for (auto ms = 0ms; ms <= 720ms; ++ms) {
        if (ms > 0ms)
            Connect();
        std::size_t before = first.received.size();
        PassAt(ms);
        if (first.received.size() > before)
            polls.push_back(static_cast<long>(ms.count()));
    }
    EXPECT_EQ(polls, (std::vector<long>{0, 10, 30, 70, 150, 310, 510, 710}));
    ASSERT_TRUE(clock_.wish);
    EXPECT_EQ(*clock_.wish, start_ + 910ms) << "the next round is asked for";
}

TEST_F(RelayPacingTest, FirstPollAfterALullGoesInItsOwnPass) {
    for (auto ms : {0ms, 1ms, 11ms, 31ms})
        Connect(), PassAt(ms);
    FakeConnection& late = Connect();
    PassAt(500ms);
    EXPECT_EQ(late.received, "#N");
    FakeConnection& next = Connect();
    PassAt(520ms);
    EXPECT_EQ(next.received, "#N") << "the gap is the first one again";
}

// A new client every millisecond for 0.6 s; every client answers each poll
// in the next pass. Each client gets a few lists, each at least twice as
// long as the one before, then the exact one.
TEST_F(RelayPacingTest, JoinStormSendsEveryClientFewListsAndEndsExact) {
    constexpr int kClients = 600;
    std::vector<FakeConnection*> clients;
    std::vector<std::size_t> seen;
    auto answerNewPolls = [&] {
        bool answered = false;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const std::string& got = clients[i]->received;
            if (got.find("#N", seen[i]) != std::string::npos) {
                Answer(*clients[i], "u" + std::to_string(1000 + i));
                answered = true;
            }
            seen[i] = got.size();
        }
        return answered;
    };
    for (auto ms = 0ms;; ++ms) {
        ASSERT_LT(ms, 5000ms) << "the storm never settled";
        At(ms);
        bool answered = answerNewPolls();
        bool joining = static_cast<int>(clients.size()) < kClients;
        if (!answered && !joining && !clock_.wish)
            break;
        if (joining) {
            clients.push_back(&Connect());
            seen.push_back(0);
        }
        clock_.wish.reset();
        PassAt(ms);
    }

    std::string full = "#U";
    for (int i = 0; i < kClients; ++i)
        full += "u" + std::to_string(1000 + i) + ";";
    double listBytes = 0;
    for (FakeConnection* client : clients) {
        std::vector<std::string> lists = Lists(client->received);
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(lists.back(), full);
        for (const std::string& list : lists)
            listBytes += static_cast<double>(list.size());
    }
    EXPECT_LE(listBytes / static_cast<double>(full.size()) / kClients, 3.0);
    std::vector<std::string> first = Lists(clients.front()->received);
    for (std::size_t i = 1; i + 1 < first.size(); ++i)
        EXPECT_GE(Names(first[i]), 2 * Names(first[i - 1])) << "list " << i;
}

TEST_F(RelayPacingTest, SilentConnectionIsNotWaitedForPastTheQuiet) {
    auto [a, b] = AnnAndBobListed();
    ASSERT_EQ(a.received, "#N#UAnn;Bob;");

    FakeConnection& silent = Connect();
    PassAt(100ms);
    At(101ms);
    Answer(a, "Ann");
    Answer(b, "Bob");
    PassAt(101ms);
    PassAt(110ms);
    EXPECT_EQ(a.received, "#N#UAnn;Bob;#N") << "not before the quiet";
    ASSERT_TRUE(clock_.wish);
    EXPECT_EQ(*clock_.wish, start_ + 111ms);
    PassAt(111ms);
    EXPECT_EQ(a.received, "#N#UAnn;Bob;#N#UAnn;Bob;");
    EXPECT_EQ(silent.received, "#N#UAnn;Bob;");
}

TEST_F(RelayPacingTest, DepartedNameLeavesTheViewAtOnceAndTheListWithItsRound) {
    auto [a, b] = AnnAndBobListed();
    FakeConnection& c = Connect();
    PassAt(2ms);
    ASSERT_EQ(c.received, "") << "the round waits for its gap";

    relay_.ClientDisconnect(b);
    b.connected = false;
    PassAt(3ms);
    ASSERT_EQ(users_.Count(), 1);
    EXPECT_EQ(users_.Item(0), "Ann");
    EXPECT_EQ(a.received, "#N#UAnn;Bob;") << "the list waits for the round";

    RunUntilNothingWaits();
    EXPECT_EQ(c.received, "#N");
    Answer(a, "Ann");
    relay_.EventsHandled();
    RunUntilNothingWaits();
    EXPECT_EQ(a.received, "#N#UAnn;Bob;#N#UAnn;");
    EXPECT_EQ(c.received, "#N#UAnn;");
}

// A send that fails at the very end of a pass, after the relay looked (a
// poll or a list to a connection already reset), still gets the leave out,
// without waiting for somebody else's event.
TEST_F(RelayPacingTest, LeaveAfterThePassLookedGetsAPassOfItsOwn) {
    auto [a, b] = AnnAndBobListed();
    RunUntilNothingWaits();

    relay_.ClientDisconnect(b);
    b.connected = false;
    RunUntilNothingWaits();
    Answer(a, "Ann");
    relay_.EventsHandled();
    RunUntilNothingWaits();
    EXPECT_EQ(a.received, "#N#UAnn;Bob;#N#UAnn;");
}

TEST_F(RelayPacingTest, OtherServersNamesAreNotPaced) {
    FakeRoom room;
    relay_.SetRoom(&room);
    FakeConnection& a = Connect();
    PassAt(0ms);
    Connect();
    PassAt(1ms);
    room.others = {"Zed"};
    relay_.RoomEntriesChanged();
    PassAt(2ms);
    EXPECT_EQ(a.received, "#N#UZed;");
}

} // namespace
} // namespace test
