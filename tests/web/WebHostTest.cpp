// Answers to requests a browser on another site, or no browser at all, makes.
#include "tests/support/HttpExchange.h"
#include "tests/web/WebRelayFixture.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using ::testing::HasSubstr;

class WebHostTest : public WebRelayFixture {
  protected:
    // Sends the request and takes the answer: its head and as many bytes as
    // it announced, or everything until the server closes.
    std::string Ask(const std::string& request) {
        HttpExchange exchange(WebPort(), request);
        EXPECT_TRUE(Run([&] { return exchange.Poll(); }));
        return exchange.Received();
    }

    std::string Upgrade(const std::string& host, const std::string& origin) {
        return "GET /chat HTTP/1.1\r\nHost: " + host +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Origin: " +
               origin + "\r\n\r\n";
    }

    static std::string Head(const std::string& answer) {
        return answer.substr(0, answer.find("\r\n\r\n"));
    }
};

// The status code of an answer, of HTTP/1.0 (which the library answers
// what it cannot parse with) or 1.1.
std::string Status(const std::string& answer) {
    return ParseHttpAnswer(answer).status;
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Once each: a second policy header would be a second policy.
MATCHER(HasSafetyHeaders, "") {
    std::string head = arg.substr(0, arg.find("\r\n\r\n"));
    return Count(head, "\r\ncontent-security-policy: default-src 'self'\r\n") == 1 &&
           Count(head, "\r\nx-content-type-options: nosniff\r\n") == 1 &&
           Count(head, "content-security-policy") == 1;
}

struct LibraryCase {
    const char* what;
    const char* request;
};

class LibraryAnswerTest : public WebHostTest, public ::testing::WithParamInterface<LibraryCase> {};

// Refusals the library makes before our code sees the request.
TEST_P(LibraryAnswerTest, CarryTheSafetyHeadersToo) {
    std::string answer = Ask(GetParam().request);
    ASSERT_EQ(Status(answer).substr(0, 1), "4") << answer;
    EXPECT_THAT(answer, HasSafetyHeaders()) << Head(answer);
    EXPECT_EQ(webConnects_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LibraryAnswerTest,
    ::testing::Values(LibraryCase{"unknown method", "BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
                      LibraryCase{"absolute uri",
                                  "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
                      LibraryCase{"garbage", "\x01\x02garbage garbage\r\n\r\n"}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(WebHostTest, PageForAForeignHostIsRefusedWithTheSettingThatAdmitsIt) {
    std::string answer = Ask("GET / HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n");
    EXPECT_EQ(Status(answer), "403") << answer;
    EXPECT_THAT(answer, HasSafetyHeaders());
    EXPECT_THAT(answer, HasSubstr("Hosts=evil.example"));
    EXPECT_THAT(answer, HasSubstr("--web-host evil.example"));
    EXPECT_THAT(answer, ::testing::Not(HasSubstr("<html")));
}

// DNS rebinding: the attacker's name now resolves to this machine, and the
// page it served asks for the chat from its own origin.
TEST_F(WebHostTest, RebindingUpgradeFromAForeignHostIsNeverAConnection) {
    LoopbackClient& chat = JoinChat("Tcp");
    chat.TakeReceived();
    std::string answer = Ask(Upgrade("evil", "http://evil"));
    EXPECT_EQ(Status(answer), "403") << answer;
    EXPECT_THAT(answer, HasSafetyHeaders());
    EXPECT_THAT(answer, ::testing::Not(HasSubstr("101")));
    EXPECT_EQ(webConnects_, 0);
    EXPECT_TRUE(chat.Received().empty()) << "nobody was polled";
}

TEST_F(WebHostTest, NameListedInHostsReachesThePageAndTheChat) {
    web_->Hosts = {"chat.example.org"};
    std::string host = "chat.example.org:" + std::to_string(WebPort());
    std::string page = Ask("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(Status(page), "200");
    EXPECT_THAT(page, HasSafetyHeaders());
    std::string answer = Ask(Upgrade(host, "http://" + host));
    EXPECT_EQ(Status(answer), "101") << answer;
    EXPECT_TRUE(Run([&] { return webConnects_ == 1; }));
    EXPECT_EQ(Status(Ask("GET / HTTP/1.1\r\nHost: other.example.org\r\n\r\n")), "403");
}

} // namespace
} // namespace test
