/*
 * Checks web::SameOrigin() against a table: a row pairs an origin with a host and says whether the
 * two should match, and one parameterized test body compares the function's verdict with it. A new
 * case needs just a new row.
 */
#include "web/Origin.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Rows with three values leave secure false and so are judged as plain HTTP; a TLS row has to give
// the fourth.
struct OriginCase {
    const char* origin;
    const char* host;
    bool same;
    // The page came over TLS.
    bool secure = false;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, MatchesOnlyThePagesOwnHost) {
    // The streamed text identifies the failing row, as the generated test names carry just its
    // index.
    EXPECT_EQ(web::SameOrigin(GetParam().origin, GetParam().host, GetParam().secure),
              GetParam().same)
        << GetParam().origin << " vs " << GetParam().host << (GetParam().secure ? " over TLS" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginTest,
    ::testing::Values(OriginCase{"http://chat.office:8080", "chat.office:8080", true},
                      OriginCase{"HTTP://Chat.Office:8080", "chat.office:8080", true},
                      OriginCase{"http://10.0.0.5", "10.0.0.5", true},
                      OriginCase{"http://10.0.0.5:80", "10.0.0.5", false},
                      OriginCase{"http://chat.office:8081", "chat.office:8080", false},
                      OriginCase{"http://chat.office", "chat.office:8080", false},
                      OriginCase{"http://chat.office.evil:8080", "chat.office:8080", false},
                      OriginCase{"http://evil/chat.office:8080", "chat.office:8080", false},
                      OriginCase{"https://chat.office:8080", "chat.office:8080", false},
                      OriginCase{"null", "chat.office:8080", false},
                      OriginCase{"", "chat.office:8080", false}, OriginCase{"http://", "", false},
                      OriginCase{"http://x", "", false},
                      // Over TLS only https:// is the page's own scheme.
                      OriginCase{"https://chat.office:8443", "chat.office:8443", true, true},
                      OriginCase{"HTTPS://Chat.Office:8443", "chat.office:8443", true, true},
                      OriginCase{"http://chat.office:8443", "chat.office:8443", false, true},
                      OriginCase{"https://chat.office:8444", "chat.office:8443", false, true},
                      OriginCase{"https://", "", false, true},
                      OriginCase{"null", "x", false, true}));

} // namespace
} // namespace test
