#include "cluster/HistoryStream.h"
#include "cluster/Node.h"
#include "tests/cluster/RedisServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;
using cluster::HistoryStream;
using cluster::StreamText;
using List = std::vector<std::string>;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The node's own file, as far as the stream can tell.
struct RecordingArchive final : relay::TextArchive {
    void Keep(std::string_view message, bool local) override {
        kept.emplace_back(std::string(message) + (local ? "" : " (room)"));
    }
    List kept;
};

// One server's loop, node and stream.
struct Seat {
    Seat(const std::string& url, HistoryStream::Settings settings = {}) {
        node = std::make_unique<cluster::Node>(*cluster::ParseRedisUrl(url), cluster::NodeEvents{},
                                               loop);
        stream = std::make_unique<HistoryStream>(
            *node, loop, settings, &file,
            [this](const std::string& message) { errors.push_back(message); });
        node->Start();
    }
    ~Seat() {
        stream.reset();
        node.reset();
    }

    template <class Condition>
    bool RunUntil(Condition done, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            pollfd watched{loop.Handle(), POLLIN, 0};
            poll(&watched, 1, 20);
            loop.ProcessEvents();
        }
        return true;
    }
    // The page's read: nothing when the stream could not answer.
    std::optional<std::vector<StreamText>> Before(std::optional<int64_t> before,
                                                  std::size_t limit) {
        std::optional<std::vector<StreamText>> texts;
        bool answered = false;
        stream->Before(before, limit, [&](std::optional<std::vector<StreamText>> answer) {
            texts = std::move(answer);
            answered = true;
        });
        EXPECT_TRUE(RunUntil([&] { return answered; }));
        return texts;
    }
    List Messages(std::optional<int64_t> before = std::nullopt, std::size_t limit = 500) {
        List messages;
        for (const StreamText& text : Before(before, limit).value_or(std::vector<StreamText>{}))
            messages.push_back(text.message);
        return messages;
    }

    net::Loop loop;
    std::unique_ptr<cluster::Node> node;
    RecordingArchive file;
    List errors;
    std::unique_ptr<HistoryStream> stream;
};

class HistoryStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { redis.Start(); }

    RedisServer redis;
};

TEST_F(HistoryStreamTest, OwnTextsGoToTheStreamWithTimeAndNodeAndReadBackInPages) {
    Seat a(redis.Url()), b(redis.Url());
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined(); }));
    ASSERT_TRUE(b.RunUntil([&] { return b.node->Joined(); }));
    int64_t start = NowMs();
    const List said = {"#Mone", std::string("#Ptwo\0\x01\xff", 8), "#Mthree"};
    for (const std::string& text : said)
        a.stream->Keep(text, true);
    // Another node's text reached this one: that node adds it, not this one.
    a.stream->Keep("#Mfrom elsewhere", false);
    ASSERT_TRUE(a.RunUntil([&] { return a.stream->Waiting() == 0; }));
    int64_t end = NowMs();
    EXPECT_EQ(a.file.kept, (List{said[0], said[1], said[2], "#Mfrom elsewhere (room)"}));

    // Any node reads it, oldest first.
    std::optional<std::vector<StreamText>> all = b.Before(std::nullopt, 100);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    for (std::size_t i = 0; i < all->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*all)[i].message, said[i]);
        EXPECT_EQ((*all)[i].node, a.node->Id());
        EXPECT_GE((*all)[i].time, start);
        EXPECT_LE((*all)[i].time, end);
        if (i > 0) {
            EXPECT_GT((*all)[i].id, (*all)[i - 1].id);
        }
    }
    struct Case {
        const char* name;
        std::optional<int64_t> before;
        std::size_t limit;
        List expected;
    } cases[] = {
        {"newest one", std::nullopt, 1, {said[2]}},
        {"before the newest", (*all)[2].id, 100, {said[0], said[1]}},
        {"the one before the second", (*all)[1].id, 1, {said[0]}},
        {"before the oldest", (*all)[0].id, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(b.Messages(c.before, c.limit), c.expected);
    }
}

TEST_F(HistoryStreamTest, KeepBoundsTheStream) {
    // Trimming with ~ drops whole nodes of the stream; small ones keep it close.
    ASSERT_EQ(redis.Command("CONFIG SET stream-node-max-entries 10"), "OK");
    HistoryStream::Settings settings;
    settings.keep = 50;
    Seat a(redis.Url(), settings);
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined(); }));
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 50; ++i)
            a.stream->Keep("#Mtext " + std::to_string(round * 50 + i), true);
        ASSERT_TRUE(a.RunUntil([&] { return a.stream->Waiting() == 0; }));
    }
    int length = std::stoi(redis.Command("XLEN parlan:{parlan}:history"));
    EXPECT_GE(length, 50);
    EXPECT_LE(length, 60);
    EXPECT_EQ(a.Messages(std::nullopt, 1), List{"#Mtext 999"});
}

// Redis away: the file has everything, the stream waits; back: what was said
// meanwhile is added once, in order, with the times it was received, before
// anything newer.
TEST_F(HistoryStreamTest, RedisAwayAndBackAddsTheBacklogOnceInOrder) {
    Seat a(redis.Url());
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined(); }));
    a.stream->Keep("#Mbefore", true);
    ASSERT_TRUE(a.RunUntil([&] { return a.stream->Waiting() == 0; }));

    redis.Stop();
    ASSERT_TRUE(a.RunUntil([&] { return !a.node->Joined(); }));
    int64_t awayFrom = NowMs();
    List away;
    for (int i = 0; i < 700; ++i) {
        away.push_back("#Maway " + std::to_string(i));
        a.stream->Keep(away.back(), true);
        if (i % 100 == 0)
            a.loop.ProcessEvents();
    }
    int64_t awayTo = NowMs();
    EXPECT_EQ(a.stream->Waiting(), away.size());
    EXPECT_EQ(a.file.kept.size(), away.size() + 1);
    // The page asks the node's own file meanwhile.
    EXPECT_FALSE(a.Before(std::nullopt, 10));

    std::this_thread::sleep_for(50ms);
    redis.Start();
    int64_t back = NowMs();
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined(); }));
    a.stream->Keep("#Mafter", true);
    ASSERT_TRUE(a.RunUntil([&] { return a.stream->Waiting() == 0; }));

    // Redis came back empty: what it holds now is the backlog, then "after".
    List expected = away;
    expected.push_back("#Mafter");
    std::optional<std::vector<StreamText>> texts = a.Before(std::nullopt, 500);
    ASSERT_TRUE(texts);
    List stored;
    for (const StreamText& text : *texts)
        stored.push_back(text.message);
    List earlier = a.Messages((*texts)[0].id, 500);
    stored.insert(stored.begin(), earlier.begin(), earlier.end());
    EXPECT_EQ(stored, expected);
    for (const StreamText& text : *texts) {
        if (text.message == "#Mafter") {
            EXPECT_GE(text.time, back);
        } else {
            EXPECT_TRUE(text.time >= awayFrom && text.time <= awayTo) << text.message;
        }
    }
    EXPECT_TRUE(a.errors.empty());
}

// Redis busy past the node's patience: the batch waits in Redis's socket,
// the node gives the link up, and Redis then runs the batch and answers
// nobody. Sent again on the next link, it is added once.
TEST_F(HistoryStreamTest, ABatchWhoseAnswerWasLostIsAddedOnce) {
    Seat a(redis.Url());
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined(); }));
    // Past the node's 3 s without an answer, below Redis' 5 s script limit.
    std::thread busy([this] {
        redis.Command("EVAL %s 0",
                      "local t = redis.call('TIME') local s = tonumber(t[1]) * 1000000 + "
                      "tonumber(t[2]) repeat t = redis.call('TIME') until tonumber(t[1]) * "
                      "1000000 + tonumber(t[2]) - s > 4000000 return 1");
    });
    // Time for the script to start; were it later, the batch would simply
    // be answered.
    std::this_thread::sleep_for(300ms);
    const List said = {"#Mone", "#Mtwo", "#Mthree"};
    for (const std::string& text : said)
        a.stream->Keep(text, true);
    EXPECT_TRUE(a.RunUntil([&] { return !a.node->Joined(); }));
    busy.join();
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined() && a.stream->Waiting() == 0; }));
    EXPECT_EQ(a.Messages(), said);
}

// A backlog past its bound is reported once; those texts stay in the file.
TEST_F(HistoryStreamTest, AFullBacklogIsReportedOnceAndCounted) {
    HistoryStream::Settings settings;
    settings.backlogLimit = 3;
    redis.Stop();
    Seat a(redis.Url(), settings);
    for (int i = 0; i < 5; ++i)
        a.stream->Keep("#M" + std::to_string(i), true);
    EXPECT_EQ(a.stream->Waiting(), 3u);
    EXPECT_EQ(a.stream->Lost(), 2u);
    EXPECT_EQ(a.file.kept.size(), 5u);
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_NE(a.errors[0].find("this server's file only"), std::string::npos) << a.errors[0];

    redis.Start();
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined() && a.stream->Waiting() == 0; }));
    EXPECT_EQ(a.Messages(), (List{"#M0", "#M1", "#M2"}));
}

// Somebody else's value under the stream's key: Redis refuses, the texts
// stay in the file, one line says so, and the page reads the file.
TEST_F(HistoryStreamTest, AKeyThatIsNoStreamCostsTheStreamNotTheTexts) {
    ASSERT_EQ(redis.Command("SET parlan:{parlan}:history not-a-stream"), "OK");
    Seat a(redis.Url());
    ASSERT_TRUE(a.RunUntil([&] { return a.node->Joined(); }));
    for (int pass = 0; pass < 3; ++pass) {
        a.stream->Keep("#Mtext " + std::to_string(pass), true);
        ASSERT_TRUE(a.RunUntil([&] { return a.stream->Waiting() == 0; }));
    }
    EXPECT_EQ(a.file.kept, (List{"#Mtext 0", "#Mtext 1", "#Mtext 2"}));
    ASSERT_EQ(a.errors.size(), 1u) << a.errors.back();
    EXPECT_NE(a.errors[0].find("WRONGTYPE"), std::string::npos) << a.errors[0];
    EXPECT_FALSE(a.Before(std::nullopt, 10));
    EXPECT_TRUE(a.node->Joined());

    // Taken again once the key is a stream.
    ASSERT_EQ(redis.Command("DEL parlan:{parlan}:history"), "1");
    a.stream->Keep("#Mstored", true);
    ASSERT_TRUE(a.RunUntil([&] { return a.stream->Waiting() == 0; }));
    EXPECT_EQ(a.Messages(), List{"#Mstored"});
}

} // namespace
} // namespace test
