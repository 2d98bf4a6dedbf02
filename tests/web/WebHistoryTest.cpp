// GET /history as plain HTTP serves it.
#include "tests/support/HttpExchange.h"
#include "tests/web/WebRelayFixture.h"
#include "web/HistoryReply.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include <libwebsockets.h>

namespace test {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

class WebHistoryTest : public WebRelayFixture {
  protected:
    // The status line's code and the body of one answer.
    std::pair<std::string, std::string> Get(const std::string& target) {
        HttpExchange exchange(WebPort(), HttpGetRequest(target));
        EXPECT_TRUE(Run([&] { return exchange.Poll(); }));
        HttpAnswer answer = exchange.Answer();
        heads_.push_back(answer.head);
        return {answer.status, answer.body};
    }
    // The source behind the page, recording what it was asked.
    void Serve(std::vector<web::HistoryText> texts) {
        web_->History = [this, texts](std::optional<int64_t> before, std::size_t limit) {
            asked_.emplace_back(before, limit);
            return texts;
        };
    }

    std::vector<std::pair<std::optional<int64_t>, std::size_t>> asked_;
    std::vector<std::string> heads_;
};

TEST_F(WebHistoryTest, WithoutAHistoryThePathIsNotFound) {
    EXPECT_EQ(Get("/history").first, "404");
}

TEST_F(WebHistoryTest, AnswersJsonWithEveryByteOfTheBodyAndTheSafetyHeaders) {
    std::string awkward = "#P\"quoted\" \\ </script>\0\xff\xcf\xf0\n"s;
    Serve({{3, 1797372900000, "#MAlpha: hi"}, {4, 1797372900001, awkward}, {5, 1, "#M"}});
    auto [status, body] = Get("/history");
    EXPECT_EQ(status, "200");
    EXPECT_EQ(body, "[{\"id\":3,\"time\":1797372900000,\"tag\":\"#M\",\"body\":\"QWxwaGE6IGhp\"},"
                    "{\"id\":4,\"time\":1797372900001,\"tag\":\"#P\",\"body\":\"" +
                        std::string("InF1b3RlZCIgXCA8L3NjcmlwdD4A/8/wCg==") +
                        "\"},"
                        "{\"id\":5,\"time\":1,\"tag\":\"#M\",\"body\":\"\"}]");
    const std::string& head = heads_.back();
    EXPECT_THAT(head, HasSubstr("content-type: application/json\r\n"));
    EXPECT_THAT(head, HasSubstr("content-security-policy: default-src 'self'\r\n"));
    EXPECT_THAT(head, HasSubstr("x-content-type-options: nosniff\r\n"));
}

TEST_F(WebHistoryTest, QueryChoosesThePageAndMalformedOnesAreRefused) {
    Serve({});
    struct Case {
        const char* target;
        const char* status;
        std::optional<int64_t> before;
        std::size_t limit;
    } cases[] = {
        {"/history", "200", std::nullopt, 100},
        {"/history?before=42", "200", 42, 100},
        {"/history?before=42&limit=7", "200", 42, 7},
        {"/history?limit=500&before=9007199254740993", "200", 9007199254740993, 500},
        {"/history?before=abc", "400", {}, 0},
        {"/history?before=0", "400", {}, 0},
        {"/history?before=-3", "400", {}, 0},
        {"/history?limit=0", "400", {}, 0},
        {"/history?limit=501", "400", {}, 0},
        {"/history?limit=99999999999999999999", "400", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        asked_.clear();
        EXPECT_EQ(Get(c.target).first, c.status);
        if (std::string(c.status) == "200") {
            ASSERT_EQ(asked_.size(), 1u);
            EXPECT_EQ(asked_[0].first, c.before);
            EXPECT_EQ(asked_[0].second, c.limit);
        } else {
            EXPECT_TRUE(asked_.empty());
        }
    }
}

// A source that answers later (the room's stream in Redis): the browser
// waits, the loop does not.
TEST_F(WebHistoryTest, ALaterSourceIsAnsweredWhenItCanAndTheLoopGoesOnMeanwhile) {
    Serve({{1, 2, "#Mfrom the file"}});
    std::vector<web::HistoryAnswer> waiting;
    web_->HistoryLater = [&](std::optional<int64_t>, std::size_t, web::HistoryAnswer answer) {
        waiting.push_back(std::move(answer));
    };
    auto ask = [&](LoopbackClient& client) {
        std::size_t before = waiting.size();
        client.Send("GET /history HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(Run([&] { return waiting.size() > before; }));
    };
    auto answerOf = [&](LoopbackClient& client) {
        EXPECT_TRUE(Run([&] {
            client.Poll();
            return client.Received().find("]") != std::string::npos ||
                   client.Received().find("unavailable\n") != std::string::npos;
        }));
        return client.TakeReceived();
    };

    LoopbackClient browser(WebPort());
    ask(browser);
    // A chat goes on while the answer waits.
    LoopbackClient& anna = JoinChat("anna");
    anna.TakeReceived();
    anna.Send("#Manna: still here");
    EXPECT_TRUE(
        Run([&] { return anna.Received().find("#Manna: still here") != std::string::npos; }));
    browser.Poll();
    EXPECT_EQ(browser.Received(), "");
    waiting.back()({{{7, 8, "#Mfrom the stream"}}});
    std::string answer = answerOf(browser);
    EXPECT_THAT(answer, HasSubstr("HTTP/1.1 200"));
    EXPECT_THAT(answer, HasSubstr("content-security-policy: default-src 'self'\r\n"));
    EXPECT_THAT(answer, HasSubstr("[{\"id\":7,\"time\":8,\"tag\":\"#M\""));

    // Kept alive: the same connection asks again, and the source cannot read.
    ask(browser);
    waiting.back()(std::nullopt);
    answer = answerOf(browser);
    EXPECT_THAT(answer, HasSubstr("HTTP/1.1 503"));
    EXPECT_THAT(answer, HasSubstr("x-content-type-options: nosniff\r\n"));

    // A browser that left before its answer: the answer goes nowhere.
    {
        LoopbackClient leaving(WebPort());
        ask(leaving);
    }
    // Time for the listener to see it go; the answer must be safe either way.
    Run([] { return false; }, std::chrono::milliseconds(200));
    waiting.back()({{}});
    LoopbackClient next(WebPort());
    ask(next);
    waiting.back()({{}});
    EXPECT_THAT(answerOf(next), HasSubstr("HTTP/1.1 200"));
}

} // namespace
} // namespace test
