#include "cluster/NodeRoster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {
namespace {

using cluster::EntryRecord;
using cluster::NodeRoster;
using List = std::vector<std::string>;

const std::string kA = "aaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbb";
const std::string kC = "cccccccccccccccc";

TEST(RosterTest, UnionIsTheSameListSeenFromEveryNode) {
    // Three nodes with names that tie under the collation; each node keeps
    // its own order, and the union must not depend on which node computes it.
    const List a = {"bob", "Anna"};
    const List b = {"anna", "Bob"};
    const List c = {"ANNA", "carl"};
    NodeRoster fromA, fromB, fromC;
    fromA.Update(kB, {1, b}, 0);
    fromA.Update(kC, {1, c}, 0);
    fromB.Update(kA, {1, a}, 0);
    fromB.Update(kC, {1, c}, 0);
    fromC.Update(kA, {1, a}, 0);
    fromC.Update(kB, {1, b}, 0);

    const List expected = {"Anna", "anna", "ANNA", "bob", "Bob", "carl"};
    EXPECT_EQ(fromA.Union(kA, a), expected);
    EXPECT_EQ(fromB.Union(kB, b), expected);
    EXPECT_EQ(fromC.Union(kC, c), expected);
}

TEST(RosterTest, KeepsOnlyTheNewestRecordOfANode) {
    NodeRoster roster;
    EXPECT_TRUE(roster.Update(kB, {5, {"five"}}, 0));
    EXPECT_FALSE(roster.Update(kB, {4, {"four"}}, 0));
    EXPECT_FALSE(roster.Update(kB, {5, {"other five"}}, 0));
    EXPECT_EQ(roster.Union(kA, {}), List{"five"});
    // Newer but the same entries: nothing for the clients to learn.
    EXPECT_FALSE(roster.Update(kB, {6, {"five"}}, 0));
    EXPECT_TRUE(roster.Update(kB, {7, {}}, 0));
    EXPECT_EQ(roster.NodeCount(), 1u);
    EXPECT_TRUE(roster.Union(kA, {}).empty());
}

TEST(RosterTest, SweepDropsOnlyNodesHeardBeforeItWasSent) {
    NodeRoster roster;
    roster.Update(kB, {1, {"b"}}, 1); // heard before sweep 2 went out
    roster.Update(kC, {1, {"c"}}, 2); // heard after: may postdate the sweep
    EXPECT_TRUE(roster.KeepOnly({}, 2));
    EXPECT_EQ(roster.Union(kA, {"a"}), (List{"a", "c"}));
    EXPECT_FALSE(roster.KeepOnly({kC}, 3));
    EXPECT_TRUE(roster.KeepOnly({}, 3));
    EXPECT_EQ(roster.NodeCount(), 0u);
}

TEST(RosterTest, ReportsNodesItHasNotHeardOf) {
    NodeRoster roster;
    roster.Update(kB, {1, {}}, 0);
    EXPECT_EQ(roster.Unknown({kB, kC}), List{kC});
    EXPECT_TRUE(roster.Remove(kB));
    EXPECT_FALSE(roster.Remove(kB));
    EXPECT_FALSE(roster.Clear());
}

} // namespace
} // namespace test
