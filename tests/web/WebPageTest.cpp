// The page as plain HTTP serves it.
#include "tests/support/HttpExchange.h"
#include "tests/web/WebRelayFixture.h"
#include "web/PageFiles.h"

#include <gmock/gmock.h>

#include <regex>

namespace test {
namespace {

using ::testing::HasSubstr;

// The request is sent as written, with nothing tidying the path first, so ".." segments reach the
// server unchanged. The status is compared as the text right after "HTTP/1.1 ", and contentType
// must match up to the end of its line.
struct PageCase {
    const char* request;
    const char* status;
    const char* contentType;
};

class WebPageTest : public WebRelayFixture, public ::testing::WithParamInterface<PageCase> {
  protected:
    std::string Fetch(const std::string& request) {
        HttpExchange exchange(WebPort(), request);
        EXPECT_TRUE(Run([&] { return exchange.Poll(); }));
        return exchange.Received();
    }
};

TEST_P(WebPageTest, AnswersWithTheRightTypeAndTheSafetyHeaders) {
    std::string answer = Fetch(GetParam().request);
    EXPECT_THAT(answer, ::testing::StartsWith(std::string("HTTP/1.1 ") + GetParam().status));
    // The cut drops the line end of the last header, so the checks below, which include "\r\n",
    // match only headers that another one follows.
    std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_THAT(head, HasSubstr(std::string("content-type: ") + GetParam().contentType + "\r\n"));
    EXPECT_THAT(head, HasSubstr("content-security-policy: default-src 'self'\r\n"));
    EXPECT_THAT(head, HasSubstr("x-content-type-options: nosniff\r\n"));
    // Loading a page, or being refused one, must not be reported as a chat connection.
    EXPECT_EQ(webConnects_, 0);
}

// Paths match case-sensitively and without their query: /chat.js?v=1 is found, /INDEX.HTML is not.
// /chat gives 404 here because the request asks for no upgrade. Names come from the position, so
// /chat is case4, and a case inserted earlier renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Paths, WebPageTest,
    ::testing::Values(PageCase{"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200",
                               "text/html; charset=utf-8"},
                      PageCase{"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200",
                               "text/html; charset=utf-8"},
                      PageCase{"GET /chat.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200",
                               "text/css; charset=utf-8"},
                      PageCase{"GET /chat.js?v=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200",
                               "text/javascript; charset=utf-8"},
                      PageCase{"GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404",
                               "text/plain; charset=utf-8"},
                      PageCase{"GET /set.ini HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404",
                               "text/plain; charset=utf-8"},
                      PageCase{"GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404",
                               "text/plain; charset=utf-8"},
                      PageCase{"GET /INDEX.HTML HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404",
                               "text/plain; charset=utf-8"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Looks the files up directly, with no server running.
TEST(PageFilesTest, PageHasItsStableIdsAndLoadsNothingFromElsewhere) {
    const web::PageFile* page = web::FindPageFile("/");
    ASSERT_NE(page, nullptr);
    for (const char* id : {"id=\"name\"", "id=\"message\"", "id=\"users\"", "id=\"log\""})
        EXPECT_THAT(std::string(page->body), HasSubstr(id));
    for (const char* path :
         {"/index.html", "/chat.css", "/chat.js", "/history.js", "/favicon.svg"}) {
        const web::PageFile* file = web::FindPageFile(path);
        ASSERT_NE(file, nullptr) << path;
        std::string body(file->body);
        EXPECT_FALSE(std::regex_search(body, std::regex(R"((src|href)\s*=\s*["']?(https?:)?//)")))
            << path;
        // A plain text search, so even a script comment that mentions the word fails the test.
        EXPECT_THAT(body, ::testing::Not(HasSubstr("innerHTML"))) << path;
        // A stylesheet can load another this way without the src or href searched for above.
        EXPECT_THAT(body, ::testing::Not(HasSubstr("@import"))) << path;
    }
}

} // namespace
} // namespace test
