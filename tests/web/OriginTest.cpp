/*
 * Checks when a browser's Origin counts as the page's own, by comparing it with the Host of the
 * request. Each row gives both values and the expected answer.
 */
#include "web/Origin.h"

#include <gtest/gtest.h>

namespace test {
namespace {

struct OriginCase {
    const char* origin;
    const char* host;
    bool same;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, MatchesOnlyThePagesOwnHost) {
    EXPECT_EQ(web::SameOrigin(GetParam().origin, GetParam().host), GetParam().same)
        << GetParam().origin << " vs " << GetParam().host;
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
                      OriginCase{"http://x", "", false}));

} // namespace
} // namespace test
