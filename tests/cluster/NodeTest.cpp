/*
 * Tests cluster nodes end to end against a real redis-server, with several nodes sharing one
 * thread. A Seat pairs a node with its own loop and records what the node raises; RunUntil polls
 * the loops it is given and processes their events until a condition holds. A seat left out of
 * that list has its loop stand still, which some tests use to play a node that is gone. The usual
 * order is server, seats, JoinAll, then a change and a wait for its effect. To show that nothing
 * happens, tests run the loops for a fixed time with a condition that stays false.
 */
#include "cluster/Node.h"
#include "tests/cluster/RedisServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;
using cluster::Node;
using List = std::vector<std::string>;

// A node with everything it raised written down.
struct Seat {
    // The callbacks capture this, so a Seat must stay where it was built; tests keep them as
    // locals and pass pointers. The parse result is dereferenced unchecked, so the URL has to be a
    // valid one.
    explicit Seat(const std::string& url) {
        cluster::NodeEvents events;
        // The view is copied into a string of its own, so the record does not depend on how long
        // the node keeps the bytes.
        events.OnRemoteText = [this](std::string_view text) { texts.emplace_back(text); };
        events.OnRemoteEntriesChanged = [this] { ++entryChanges; };
        events.OnError = [this](const std::string& message) { errors.push_back(message); };
        events.OnJoined = [this](const std::string& message) { joins.push_back(message); };
        node = std::make_unique<Node>(*cluster::ParseRedisUrl(url), std::move(events), loop);
    }

    // Each seat is a server of its own, with its own loop.
    net::Loop loop;
    // Declared after loop and so destroyed before it, while the loop it was given still exists.
    // Being a pointer, it can be built after the events are filled in and dropped on its own to
    // play a crash.
    std::unique_ptr<Node> node;
    List texts;
    List errors;
    List joins;
    int entryChanges = 0;
};

// Runs every seat's events until done() holds; false when the limit passes first.
template <class Condition>
bool RunUntil(const std::vector<Seat*>& seats, Condition done,
              std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock: one that already holds returns true without
    // processing an event, and one met in the last round still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::vector<pollfd> watched;
        for (Seat* seat : seats)
            watched.push_back({seat->loop.Handle(), POLLIN, 0});
        // The result is not looked at, since the loops are processed either way. The 20 ms cap
        // makes sure that done() and the deadline are checked again when no loop has anything to
        // report.
        poll(watched.data(), watched.size(), 20);
        for (Seat* seat : seats)
            seat->loop.ProcessEvents();
    }
    return true;
}

// GoogleTest builds a new fixture for each test, so no test sees the entries or messages another
// one left in Redis.
class NodeTest : public ::testing::Test {
  protected:
    void SetUp() override { redis.Start(); }

    bool JoinAll(const std::vector<Seat*>& seats) {
        // All nodes are started before the wait, so they join side by side and share one 10 s
        // limit.
        for (Seat* seat : seats)
            seat->node->Start();
        return RunUntil(seats, [&] {
            for (Seat* seat : seats) {
                if (!seat->node->Joined())
                    return false;
            }
            return true;
        });
    }

    RedisServer redis;
};

TEST_F(NodeTest, TextsReachTheOtherNodeOnceEachInOrderAndNeverComeBack) {
    Seat a(redis.Url()), b(redis.Url());
    ASSERT_TRUE(JoinAll({&a, &b}));
    List fromA, fromB;
    for (int i = 0; i < 50; ++i) {
        fromA.push_back("#Ma" + std::to_string(i));
        fromB.push_back((i % 2 ? "#Pb" : "#Mb") + std::to_string(i));
        a.node->PublishText(fromA.back());
        b.node->PublishText(fromB.back());
    }
    // The explicit length of 11 (6 bytes, the zero, 4 bytes) keeps the text from ending at its
    // zero byte. It is the 51st text from a, hence 51 expected at b and 50 at a.
    a.node->PublishText(std::string("#Mzero\0byte", 11));
    fromA.push_back(std::string("#Mzero\0byte", 11));
    // Compared with >= so that a doubled text ends the wait and then fails the comparison below,
    // instead of running into the limit.
    ASSERT_TRUE(RunUntil({&a, &b}, [&] { return a.texts.size() >= 50 && b.texts.size() >= 51; }));
    // A little longer, so that a doubled or echoed text would show.
    RunUntil(
        {&a, &b}, [] { return false; }, 200ms);
    // Comparing whole lists checks loss, order, doubling and echo at once: b's own texts coming
    // back would show up here as extra elements.
    EXPECT_EQ(b.texts, fromA);
    EXPECT_EQ(a.texts, fromB);
}

TEST_F(NodeTest, EntriesConvergeAndALateNodeHasThemWhenItJoins) {
    Seat a(redis.Url()), b(redis.Url());
    ASSERT_TRUE(JoinAll({&a, &b}));
    a.node->SetLocalEntries({"zoe", "Anna"});
    b.node->SetLocalEntries({"anna"});
    const List both = {"Anna", "anna", "zoe"};
    const List bothReversed = {"anna", "Anna", "zoe"};
    // "Anna" and "anna" tie in the sort order, and the tie goes to the node with the lower id. Ids
    // differ from run to run, so the expected order has to be worked out here.
    const List& expected = a.node->Id() < b.node->Id() ? both : bothReversed;
    ASSERT_TRUE(RunUntil({&a, &b}, [&] {
        return a.node->AllEntries() == expected && b.node->AllEntries() == expected;
    }));

    Seat late(redis.Url());
    late.node->Start();
    ASSERT_TRUE(RunUntil({&a, &b, &late}, [&] { return late.node->Joined(); }));
    // Checked with no further wait: a node must have taken in the others' entries by the time it
    // says it has joined.
    EXPECT_EQ(late.node->AllEntries(), expected);
    EXPECT_GE(late.entryChanges, 1);

    // A change travels; a list set again unchanged sends nothing.
    int changesBefore = late.entryChanges;
    // With "Anna" gone no tie is left, so the expected list no longer depends on the ids.
    a.node->SetLocalEntries({"zoe"});
    ASSERT_TRUE(RunUntil({&a, &b, &late}, [&] {
        return late.node->AllEntries() == List{"anna", "zoe"} &&
               b.node->AllEntries() == List{"anna", "zoe"};
    }));
    EXPECT_EQ(late.entryChanges, changesBefore + 1);
}

TEST_F(NodeTest, AListEmptiedByAPollAndRefilledNeverReachesTheOthersEmpty) {
    Seat a(redis.Url()), b(redis.Url());
    ASSERT_TRUE(JoinAll({&a, &b}));
    a.node->SetLocalEntries({"x", "y"});
    ASSERT_TRUE(RunUntil({&a, &b}, [&] { return b.node->AllEntries() == List{"x", "y"}; }));
    int changes = b.entryChanges;

    // The list goes empty, then partly full, then back to what it was within roughly 100 ms. The
    // shorter states must be held back that long, and the return to the old list must leave
    // nothing to announce.
    a.node->SetLocalEntries({});
    RunUntil(
        {&a, &b}, [] { return false; }, 50ms);
    a.node->SetLocalEntries({"x"});
    RunUntil(
        {&a, &b}, [] { return false; }, 50ms);
    a.node->SetLocalEntries({"x", "y"});
    RunUntil(
        {&a, &b}, [] { return false; }, 500ms);
    // A count is compared, not the list, because a brief empty state would already be over by now
    // and AllEntries would look right.
    EXPECT_EQ(b.entryChanges, changes);

    // A list that stays shorter (a client left) goes out after the grace.
    a.node->SetLocalEntries({"y"});
    ASSERT_TRUE(RunUntil({&a, &b}, [&] { return b.node->AllEntries() == List{"y"}; }));
    EXPECT_EQ(b.entryChanges, changes + 1);
}

TEST_F(NodeTest, ANodeThatStopsLeavesAtOnceAndOneThatDiesWithinTheBound) {
    Seat a(redis.Url()), b(redis.Url()), c(redis.Url());
    ASSERT_TRUE(JoinAll({&a, &b, &c}));
    b.node->SetLocalEntries({"bob"});
    c.node->SetLocalEntries({"carl"});
    ASSERT_TRUE(RunUntil({&a, &b, &c}, [&] { return a.node->Remote().NodeCount() == 2; }));
    // A node can be known while its list is still empty, so the node count alone does not show
    // that both names have arrived. a has no entries of its own; the two are bob and carl.
    ASSERT_TRUE(RunUntil({&a, &b, &c}, [&] { return a.node->AllEntries().size() == 2; }));

    b.node->Stop();
    // b's loop is no longer run, so Stop() itself has to get the farewell out. The 1 s limit is
    // well below the 5 s bound, so expiry by heartbeat cannot make this pass.
    ASSERT_TRUE(RunUntil(
        {&a, &c}, [&] { return a.node->AllEntries() == List{"carl"}; }, 1s));

    // Gone without a word, as after SIGKILL: only the heartbeat tells.
    auto died = std::chrono::steady_clock::now();
    c.node.reset();
    // The limit is longer than the 6 s checked below, so a slow expiry is reported with its
    // measured time and not just as a timeout.
    ASSERT_TRUE(RunUntil(
        {&a}, [&] { return a.node->AllEntries().empty(); }, 10s));
    auto took = std::chrono::steady_clock::now() - died;
    // The bound is 5 s; a second more for a loaded machine.
    EXPECT_LT(took, 6s);
    // Its field is swept from Redis too, so a later node never sees it.
    RunUntil(
        {&a}, [&] { return redis.Command("HLEN parlan:{parlan}:entries") == "1"; }, 3s);
    // Asked again outside the wait so that a failure prints the actual count. With b and c gone,
    // the one field left is a's, stored although a never set an entry.
    EXPECT_EQ(redis.Command("HLEN parlan:{parlan}:entries"), "1");
}

TEST_F(NodeTest, RoomsDoNotHearEachOther) {
    Seat a(redis.Url("one")), b(redis.Url("two")), c(redis.Url("two"));
    ASSERT_TRUE(JoinAll({&a, &b, &c}));
    a.node->SetLocalEntries({"anna"});
    a.node->PublishText("#Mone");
    b.node->SetLocalEntries({"bob"});
    b.node->PublishText("#Mtwo");
    ASSERT_TRUE(RunUntil({&a, &b, &c}, [&] { return c.texts.size() == 1; }));
    // c already has its text; the extra time gives anything leaking between the rooms a chance to
    // arrive.
    RunUntil(
        {&a, &b, &c}, [] { return false; }, 300ms);
    EXPECT_EQ(c.texts, List{"#Mtwo"});
    EXPECT_EQ(c.node->AllEntries(), List{"bob"});
    EXPECT_TRUE(a.texts.empty());
    EXPECT_EQ(a.node->AllEntries(), List{"anna"});
}

TEST_F(NodeTest, ForeignAndStaleWordsOnTheChannelChangeNothing) {
    Seat a(redis.Url());
    ASSERT_TRUE(JoinAll({&a}));
    const std::string channel = "parlan:{parlan}:room";
    // Has the form of a node id, 16 lower-case hex digits, so the messages below are judged by
    // their content and not refused for their sender.
    const std::string other = "0123456789abcdef";
    auto publish = [&](const std::string& payload) {
        // %b takes a pointer and a length, so payloads holding zero bytes or nothing at all are
        // sent whole.
        redis.Command("PUBLISH %b %b", channel.data(), channel.size(), payload.data(),
                      payload.size());
    };
    publish(cluster::EncodeRoomMessage(cluster::RoomMessageKind::Entries, other,
                                       cluster::EncodeEntries({7, {"seven"}})));
    ASSERT_TRUE(RunUntil({&a}, [&] { return a.node->AllEntries() == List{"seven"}; }));
    // Version 6 is older than the 7 already held, and the last row carries a's own id, so it must
    // be taken for an echo. The rows between have a valid frame around a body that must not be
    // passed on.
    const std::string junk[] = {
        "",
        "hello",
        cluster::EncodeRoomMessage(cluster::RoomMessageKind::Entries, other,
                                   cluster::EncodeEntries({6, {"six"}})),
        cluster::EncodeRoomMessage(cluster::RoomMessageKind::Entries, other, "x\0y"),
        cluster::EncodeRoomMessage(cluster::RoomMessageKind::Text, other, "#Nmallory"),
        cluster::EncodeRoomMessage(cluster::RoomMessageKind::Text, other, "#U;"),
        cluster::EncodeRoomMessage(cluster::RoomMessageKind::Text, other, "#"),
        cluster::EncodeRoomMessage(cluster::RoomMessageKind::Text, a.node->Id(), "#Mmine"),
    };
    for (const std::string& payload : junk)
        publish(payload);
    // Redis delivers a channel's messages in the order published, so once this text arrives the
    // junk before it has been handled and no fixed wait is needed.
    publish(cluster::EncodeRoomMessage(cluster::RoomMessageKind::Text, other, "#Mlast"));
    ASSERT_TRUE(RunUntil({&a}, [&] { return !a.texts.empty(); }));
    EXPECT_EQ(a.texts, List{"#Mlast"});
    EXPECT_EQ(a.node->AllEntries(), List{"seven"});
    EXPECT_TRUE(a.node->Joined());
}

TEST_F(NodeTest, RedisStoppedAndStartedAgain) {
    Seat a(redis.Url()), b(redis.Url());
    ASSERT_TRUE(JoinAll({&a, &b}));
    a.node->SetLocalEntries({"anna"});
    b.node->SetLocalEntries({"bob"});
    ASSERT_TRUE(RunUntil({&a, &b}, [&] { return b.node->AllEntries().size() == 2; }));

    redis.Stop();
    ASSERT_TRUE(RunUntil({&a, &b}, [&] { return !a.node->Joined() && !b.node->Joined(); }));
    // Alone now: each lists only its own, and says so once however often it retries.
    EXPECT_EQ(a.node->AllEntries(), List{"anna"});
    EXPECT_EQ(b.node->AllEntries(), List{"bob"});
    // Published during the outage, this text is dropped and not queued: after the return b must
    // hold just "#Mback".
    a.node->PublishText("#Mlost");
    RunUntil(
        {&a, &b}, [] { return false; }, 1500ms);
    // The 1.5 s above leaves time for repeated attempts, yet one outage gives one error. ASSERT
    // guards the indexing that follows.
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_NE(a.errors[0].find("Redis"), std::string::npos);
    EXPECT_EQ(b.errors.size(), 1u);

    // Entries changed meanwhile go out on return.
    a.node->SetLocalEntries({"anna", "arno"});
    redis.Start();
    ASSERT_TRUE(RunUntil({&a, &b}, [&] { return a.node->Joined() && b.node->Joined(); }));
    ASSERT_TRUE(RunUntil({&a, &b}, [&] {
        return b.node->AllEntries() == List{"anna", "arno", "bob"} &&
               a.node->AllEntries() == List{"anna", "arno", "bob"};
    }));
    a.node->PublishText("#Mback");
    ASSERT_TRUE(RunUntil({&a, &b}, [&] { return !b.texts.empty(); }));
    EXPECT_EQ(b.texts, List{"#Mback"});
    // One join from the start and one from the return.
    EXPECT_EQ(a.joins.size(), 2u);

    // A second outage is a new episode, reported again.
    redis.Stop();
    ASSERT_TRUE(RunUntil({&a}, [&] { return a.errors.size() == 2; }));
}

TEST_F(NodeTest, RedisAbsentAtStartIsReportedOnceAndJoinedLater) {
    // SetUp has already started the server; stopping it keeps the port, so the seat's URL will
    // work once it is back.
    redis.Stop();
    Seat a(redis.Url());
    a.node->SetLocalEntries({"anna"});
    a.node->Start();
    RunUntil(
        {&a}, [] { return false; }, 1500ms);
    EXPECT_FALSE(a.node->Joined());
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_NE(a.errors[0].find("Redis at 127.0.0.1:" + std::to_string(redis.Port())),
              std::string::npos);
    EXPECT_EQ(a.node->AllEntries(), List{"anna"});

    redis.Start();
    ASSERT_TRUE(RunUntil({&a}, [&] { return a.node->Joined(); }));
    EXPECT_EQ(a.errors.size(), 1u);
    Seat b(redis.Url());
    // Only b's loop runs here, so a cannot answer it. "anna" must come from what a stored in Redis
    // when it joined.
    ASSERT_TRUE(JoinAll({&b}));
    EXPECT_EQ(b.node->AllEntries(), List{"anna"});
}

TEST(NodeUnreachableTest, AHostThatCannotBeResolvedIsAnOutageToo) {
    // The .invalid top-level domain is reserved and never resolves. No server is needed, hence the
    // plain TEST, and 15 s leaves room for a slow resolver.
    Seat a("redis://no-such-host.invalid:6379");
    a.node->Start();
    ASSERT_TRUE(RunUntil(
        {&a}, [&] { return !a.errors.empty(); }, 15s));
    EXPECT_FALSE(a.node->Joined());
    // Stopping must also work on a node that never joined.
    a.node->Stop();
}

} // namespace
} // namespace test
