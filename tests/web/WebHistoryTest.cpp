// GET /history as plain HTTP serves it, and the page's first screen of it
// on its own WebSocket.
#include "relay/Archive.h"
#include "tests/support/Base64.h"
#include "tests/support/HttpExchange.h"
#include "tests/web/WebRelayFixture.h"
#include "web/HistoryReply.h"

#include <gmock/gmock.h>

#include <algorithm>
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

// What the relay keeps, readable at once, as the server's reader beside its
// store is.
class Kept final : public relay::TextArchive {
  public:
    void Keep(std::string_view message, bool) override {
        texts.push_back({static_cast<int64_t>(texts.size() + 1), 0, std::string(message)});
    }
    web::HistorySource Source() {
        return [this](std::optional<int64_t> before, std::size_t limit) {
            std::vector<web::HistoryText> found;
            for (const web::HistoryText& text : texts) {
                if (!before || text.id < *before)
                    found.push_back(text);
            }
            if (found.size() > limit)
                found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(limit));
            return found;
        };
    }
    std::vector<web::HistoryText> texts;
};

// The "#H" message taken apart: its texts' messages, and its other fields.
struct HistoryMessage {
    bool more = false;
    int64_t before = 0;
    std::vector<std::string> messages;
    std::vector<int64_t> ids;
};

// By hand: a regular expression over a megabyte runs out of stack.
std::optional<HistoryMessage> ParseHistory(const std::string& message) {
    HistoryMessage parsed;
    const std::string more = "#H{\"more\":true,", fewer = "#H{\"more\":false,";
    std::size_t at = 0;
    if (message.starts_with(more))
        parsed.more = true, at = more.size();
    else if (message.starts_with(fewer))
        at = fewer.size();
    else
        return std::nullopt;
    const std::string before = "\"before\":";
    if (message.compare(at, before.size(), before) != 0)
        return std::nullopt;
    parsed.before = std::stoll(message.substr(at + before.size()));
    if (!message.ends_with("]}"))
        return std::nullopt;
    auto field = [&](const std::string& name, std::size_t from) {
        std::size_t start = message.find("\"" + name + "\":", from);
        return start == std::string::npos ? start : start + name.size() + 3;
    };
    for (std::size_t id = field("id", at); id != std::string::npos; id = field("id", id)) {
        std::size_t tag = field("tag", id) + 1;
        std::size_t body = field("body", tag) + 1;
        parsed.ids.push_back(std::stoll(message.substr(id)));
        parsed.messages.push_back(message.substr(tag, 2) +
                                  FromBase64(message.substr(body, message.find('"', body) - body)));
    }
    return parsed;
}

// Texts read together are relayed as one message: each is counted on its own.
std::vector<std::string> Each(const std::vector<std::string>& messages) {
    std::vector<std::string> texts;
    for (const std::string& message : messages) {
        for (std::size_t at = 0; at < message.size();) {
            std::size_t next = message.find("#M", at + 2);
            texts.push_back(message.substr(at, next - at));
            at = next == std::string::npos ? message.size() : next;
        }
    }
    return texts;
}

TEST_F(WebHistoryTest, WithoutAHistoryThePathIsNotFound) {
    // Serve has not been called, so the listener has no source to ask.
    EXPECT_EQ(Get("/history").first, "404");
}

TEST_F(WebHistoryTest, AnswersJsonWithEveryByteOfTheBodyAndTheSafetyHeaders) {
    // The s suffix keeps the zero byte inside the string. Quotes, a backslash, a closing tag and
    // bytes that are not UTF-8 would each upset plain JSON or a page, which the encoded body
    // avoids.
    std::string awkward = "#P\"quoted\" \\ </script>\0\xff\xcf\xf0\n"s;
    Serve({{3, 1797372900000, "#MAlpha: hi"}, {4, 1797372900001, awkward}, {5, 1, "#M"}});
    auto [status, body] = Get("/history");
    EXPECT_EQ(status, "200");
    // The first two characters become the tag and the rest is Base64: "Alpha: hi" is 9 bytes and
    // gives 12 characters, while the awkward body of 25 bytes gives 36 with two '=' at the end. A
    // text with nothing after its tag has an empty body.
    EXPECT_EQ(body, "[{\"id\":3,\"time\":1797372900000,\"tag\":\"#M\",\"body\":\"QWxwaGE6IGhp\"},"
                    "{\"id\":4,\"time\":1797372900001,\"tag\":\"#P\",\"body\":\"" +
                        std::string("InF1b3RlZCIgXCA8L3NjcmlwdD4A/8/wCg==") +
                        "\"},"
                        "{\"id\":5,\"time\":1,\"tag\":\"#M\",\"body\":\"\"}]");
    const std::string& head = heads_.back();
    // The head was cut before the closing empty line, so its last header has no line end; these
    // matches need another header after them.
    EXPECT_THAT(head, HasSubstr("content-type: application/json\r\n"));
    EXPECT_THAT(head, HasSubstr("content-security-policy: default-src 'self'\r\n"));
    EXPECT_THAT(head, HasSubstr("x-content-type-options: nosniff\r\n"));
}

TEST_F(WebHistoryTest, QueryChoosesThePageAndMalformedOnesAreRefused) {
    // A source is set, though it returns nothing, so a bad query is refused for itself and not for
    // want of a history.
    Serve({});
    // Without a limit the page is 100 texts, and 1 to 500 are accepted. The long before value must
    // arrive digit for digit, which it would not through a double. A limit too large for 64 bits
    // is refused, not wrapped. In the rows with 400 the last two fields are not looked at.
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
            // Must be an ASSERT, since the next lines read the first element.
            ASSERT_EQ(asked_.size(), 1u);
            EXPECT_EQ(asked_[0].first, c.before);
            EXPECT_EQ(asked_[0].second, c.limit);
        } else {
            EXPECT_TRUE(asked_.empty());
        }
    }
}

WebPeer::Options AtPath(std::string path) {
    WebPeer::Options options;
    options.path = std::move(path);
    return options;
}

// A chat client that says a numbered text at every step of the loop, and
// what the relay kept of it, readable at once.
class WebHistorySeamTest : public WebHistoryTest {
  protected:
    void SetUp() override { relay_->SetArchive(&kept_); }
    template <class Condition> bool Talking(Condition done) {
        if (!talker_)
            talker_ = &JoinChat("Talker");
        return Run([&] {
            said_.push_back("#MTalker: " + std::to_string(said_.size()));
            talker_->Send(said_.back());
            return done();
        });
    }
    // Once the last text kept reached the reader: its history and the texts
    // after it, and everything said up to that text, the same length.
    std::pair<std::vector<std::string>, std::vector<std::string>> Seam(WebPeer& reader) {
        EXPECT_TRUE(Run([&] { return reader.Has(kept_.texts.back().message); }));
        std::optional<HistoryMessage> history = ParseHistory(reader.Messages().front());
        EXPECT_TRUE(history) << reader.Messages().front();
        std::vector<std::string> shown = history ? history->messages : std::vector<std::string>{};
        for (std::size_t i = 1; i < reader.Messages().size(); ++i) {
            const std::string& message = reader.Messages()[i];
            EXPECT_FALSE(message.starts_with("#H")) << "a second history";
            if (message.starts_with("#M"))
                shown.push_back(message);
        }
        shown = Each(shown);
        // Texts read together were kept as one message: the last said of it.
        std::string last = Each({kept_.texts.back().message}).back();
        auto end = std::find(said_.begin(), said_.end(), last) + 1;
        std::size_t count = std::min<std::size_t>(shown.size(), end - said_.begin());
        return {shown, std::vector<std::string>(end - static_cast<std::ptrdiff_t>(count), end)};
    }

    Kept kept_;
    std::vector<std::string> said_;
    LoopbackClient* talker_ = nullptr;
};

// Browsers connect while a chat client keeps talking: each one's first
// message is its history, and that history and the texts after it are
// everything said up to the last text, each once, in order.
TEST_F(WebHistorySeamTest, TheHistoryOnTheWebSocketJoinsTheLiveTextsWithNothingLostOrDoubled) {
    web_->History = kept_.Source();
    std::vector<WebPeer*> readers;
    for (int i = 0; i < 12; ++i) {
        WebPeer& reader = AddPeer(AtPath("/chat?history=7"));
        readers.push_back(&reader);
        ASSERT_TRUE(Talking([&] { return !reader.Messages().empty(); }));
    }
    ASSERT_TRUE(Talking([&] { return said_.size() > 200; }));
    std::size_t before = 0;
    for (WebPeer* reader : readers) {
        auto [shown, said] = Seam(*reader);
        EXPECT_EQ(shown, said);
        std::optional<HistoryMessage> history = ParseHistory(reader->Messages().front());
        ASSERT_TRUE(history);
        // Each came later than the one before, and asked for 7 at most.
        EXPECT_GE(history->messages.size(), before);
        EXPECT_LE(history->messages.size(), 7u);
        before = history->messages.size();
    }
    EXPECT_EQ(before, 7u);
}

// The room's stream answers later: what the page's socket is sent meanwhile
// waits behind its history, and the texts the answer holds come once.
TEST_F(WebHistorySeamTest, AHistoryThatAnswersLaterStillComesFirstWithNothingLostOrDoubled) {
    std::vector<std::pair<std::size_t, web::HistoryAnswer>> asked;
    web_->HistoryLater = [&](std::optional<int64_t>, std::size_t, web::HistoryAnswer answer) {
        asked.emplace_back(kept_.texts.size(), std::move(answer));
    };
    ASSERT_TRUE(Talking([&] { return said_.size() > 20; }));
    WebPeer& reader = AddPeer(AtPath("/chat?history=7"));
    ASSERT_TRUE(Talking([&] { return !asked.empty(); }));
    ASSERT_TRUE(Talking([&] { return said_.size() > 60; }));
    EXPECT_TRUE(reader.Messages().empty()) << reader.Messages().front();
    // The source answers with what it held when it was asked.
    auto [known, answer] = std::move(asked.front());
    std::vector<web::HistoryText> texts(kept_.texts.begin(),
                                        kept_.texts.begin() + static_cast<std::ptrdiff_t>(known));
    if (texts.size() > 8)
        texts.erase(texts.begin(), texts.end() - 8);
    answer(texts);
    ASSERT_TRUE(Talking([&] { return said_.size() > 80; }));
    auto [shown, said] = Seam(reader);
    EXPECT_EQ(shown, said);
    std::optional<HistoryMessage> history = ParseHistory(reader.Messages().front());
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->more);
    EXPECT_EQ(history->messages.size(), 7u);
}

// A text relayed as the page's socket is listed waits behind its history;
// when the history cannot be read, or holds none of it yet, that text still
// comes after the history, not taken for one the history holds.
TEST_F(WebHistorySeamTest, TextsHeldBehindALaterHistoryComeWhenTheHistoryLacksThem) {
    std::vector<web::HistoryAnswer> asked;
    web_->HistoryLater = [&](std::optional<int64_t>, std::size_t, web::HistoryAnswer answer) {
        asked.push_back(std::move(answer));
    };
    int listed = 0;
    auto connect = tcp_.OnClientConnect;
    tcp_.OnClientConnect = [&, connect](net::ClientSocket& client) {
        connect(client);
        if (client.GetKind() == net::ClientSocket::Kind::Web)
            relay_->RemoteText("#Mas it was listed " + std::to_string(++listed));
    };
    struct Case {
        const char* name;
        std::optional<std::vector<web::HistoryText>> answer;
    } cases[] = {
        {"unreadable", std::nullopt},
        {"none yet", std::vector<web::HistoryText>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        WebPeer& reader = AddPeer(AtPath("/chat?history=7"));
        ASSERT_TRUE(Run([&] { return !asked.empty(); }));
        std::string held = "#Mas it was listed " + std::to_string(listed);
        asked.front()(c.answer);
        relay_->RemoteText("#Mafter the answer");
        ASSERT_TRUE(Run([&] { return reader.Has("#Mafter the answer"); }));
        ASSERT_FALSE(reader.Messages().empty());
        std::optional<HistoryMessage> history = ParseHistory(reader.Messages().front());
        ASSERT_TRUE(history) << reader.Messages().front();
        EXPECT_TRUE(history->messages.empty());
        EXPECT_TRUE(reader.Has(held));
    }
}

// Only a WebSocket that asks gets the message, which no chat client or
// other program knows; the number asked is bounded like GET /history's.
TEST_F(WebHistoryTest, OnlyAWebSocketThatAsksGetsTheHistoryMessage) {
    Serve({{3, 1, "#Mone"}, {4, 2, "#Mtwo"}, {9, 3, "#Pthree"}});
    struct Case {
        const char* path;
        std::optional<std::size_t> asked;
    } cases[] = {
        {"/chat", std::nullopt},
        {"/chat?history=0", std::nullopt},
        {"/chat?history=abc", std::nullopt},
        {"/chat?history=501", std::nullopt},
        {"/chat?history=2", 3},
        {"/chat?history=500", 501},
    };
    LoopbackClient& chat = JoinChat("Chat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        asked_.clear();
        WebPeer& peer = AddPeer(AtPath(c.path));
        ASSERT_TRUE(Run([&] { return peer.Has("#N"); }));
        if (!c.asked) {
            EXPECT_EQ(peer.Messages().front(), "#N");
            EXPECT_TRUE(asked_.empty());
            continue;
        }
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0].second, *c.asked);
        std::optional<HistoryMessage> history = ParseHistory(peer.Messages().front());
        ASSERT_TRUE(history) << peer.Messages().front();
        // The source gave three: more than two asked means earlier ones are left.
        EXPECT_EQ(history->more, *c.asked == 3);
        std::vector<std::string> expected = {"#Mone", "#Mtwo", "#Pthree"};
        if (*c.asked == 3)
            expected.erase(expected.begin());
        EXPECT_EQ(history->messages, expected);
        EXPECT_EQ(history->before, *c.asked == 3 ? 4 : 3);
    }
    EXPECT_EQ(chat.Received().find("#H"), std::string::npos);
}

// A history too big for one message keeps its newest texts and leaves the
// rest to GET /history, from the id it names.
TEST_F(WebHistoryTest, TheHistoryMessageKeepsTheNewestThatFit) {
    std::string big = "#M" + std::string(web::kHistoryMessageBytes / 2, 'x');
    struct Case {
        std::vector<web::HistoryText> texts;
        std::vector<int64_t> ids;
        bool more;
        int64_t before;
    } cases[] = {
        {{}, {}, false, 0},
        {{{5, 0, "#Mshort"}, {6, 0, "#Mtoo"}}, {5, 6}, false, 5},
        {{{5, 0, big}, {6, 0, big}, {7, 0, "#Mlast"}}, {6, 7}, true, 6},
        {{{5, 0, "#M" + std::string(web::kHistoryMessageBytes, 'x')}}, {}, true, 6},
    };
    for (const Case& c : cases) {
        auto source = [&](std::optional<int64_t>, std::size_t) { return c.texts; };
        std::optional<HistoryMessage> history = ParseHistory(web::HistoryMessage(source, 100));
        ASSERT_TRUE(history);
        EXPECT_EQ(history->ids, c.ids);
        EXPECT_EQ(history->more, c.more);
        EXPECT_EQ(history->before, c.before);
        EXPECT_LE(web::HistoryMessage(source, 100).size(), web::kHistoryMessageBytes + 64);
    }
    EXPECT_EQ(web::HistoryMessage(nullptr, 100), "#H{\"more\":false,\"before\":0,\"texts\":[]}");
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
