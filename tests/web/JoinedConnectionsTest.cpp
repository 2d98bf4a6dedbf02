/*
 * Checks that several connection lists joined into one are numbered by the order of acceptance,
 * across all of them. One test feeds the lists in different turns and compares every position; the
 * other lets a list grow after joining and looks past the end.
 */
#include "web/JoinedConnections.h"
#include "tests/support/FakeRelay.h"

#include <gmock/gmock.h>

#include <vector>

namespace test {
namespace {

// Which list, in turn, takes the next connection: the joined list must give
// them back in that order whatever the interleaving.
std::vector<relay::Connection*> AcceptInTurns(std::vector<FakeConnectionList*> lists,
                                              const std::vector<int>& turns) {
    // The addresses of the appended connections serve as their identity, so the test can tell
    // apart connections that are otherwise alike.
    std::vector<relay::Connection*> accepted;
    for (int turn : turns)
        accepted.push_back(&lists.at(static_cast<std::size_t>(turn))->Append());
    return accepted;
}

class JoinedConnectionsTest : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(JoinedConnectionsTest, GivesEveryConnectionOnceInAcceptOrder) {
    FakeConnectionList chat, web, third;
    web::JoinedConnections joined;
    joined.Join(chat);
    joined.Join(web);
    joined.Join(third);
    // A turn is an index into these lists. With {0, 1, 0, 1, 2, 0} chat has positions 0, 2 and 5,
    // web 1 and 3, third 4, and the joined list must give them back in just that order.
    std::vector<relay::Connection*> accepted = AcceptInTurns({&chat, &web, &third}, GetParam());

    ASSERT_EQ(joined.ActiveConnections(), static_cast<int>(accepted.size()));
    for (int i = 0; i < joined.ActiveConnections(); ++i)
        EXPECT_EQ(&joined.Connections(i), accepted[static_cast<std::size_t>(i)]) << "index " << i;
}

// Includes no connections at all, lists that stay empty, and a later list accepting before an
// earlier one.
INSTANTIATE_TEST_SUITE_P(Interleavings, JoinedConnectionsTest,
                         ::testing::Values(std::vector<int>{}, std::vector<int>{1},
                                           std::vector<int>{0, 0, 1, 1},
                                           std::vector<int>{1, 1, 0, 0},
                                           std::vector<int>{0, 1, 0, 1, 2, 0},
                                           std::vector<int>{2, 1, 0, 2, 1, 0}));

TEST(JoinedConnectionsViewTest, EachCountTakesTheSourcesAsTheyAreNow) {
    FakeConnectionList chat, web;
    web::JoinedConnections joined;
    joined.Join(chat);
    joined.Join(web);
    chat.Append();
    EXPECT_EQ(joined.ActiveConnections(), 1);
    // Added after the first count, so the second count must look at the sources again. With two
    // connections the last index is 1, and 2 throws.
    relay::Connection& later = web.Append();
    ASSERT_EQ(joined.ActiveConnections(), 2);
    EXPECT_EQ(&joined.Connections(1), &later);
    EXPECT_THROW(joined.Connections(2), std::out_of_range);
}

} // namespace
} // namespace test
