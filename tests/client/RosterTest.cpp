/*
 * Plays timed sequences of user lists into a Roster and checks what the user is told after each
 * step. Lists go in through Update, and Settle is called in between to ask whether the quiet time
 * has passed. Joins may be told by Update at once, while the first list and all leaves come from
 * Settle. ParseUserList, which turns the body of a list message into names, is tested at the end.
 */
#include "client/Roster.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace test {
using namespace client;

namespace {

using Names = std::vector<std::string>;

// A list arriving at `atMs`, or, without one, a look at whether lists have
// settled; with what the user is told.
struct Step {
    // Counted from the start of the case, not from the step before.
    int atMs;
    // Without a value the step calls Settle; an empty list would be a value and go to Update.
    std::optional<Names> list;
    // Compared in full, so an empty vector demands that the step tells nothing.
    std::vector<RosterChange> told;
};

// The quiet time runs from the last list, not the first. With lists at 0 and 100 ms, a look at 799
// tells nothing, the one at 800 tells the whole list, and a later look at 5000 does not repeat it.
struct RosterCase {
    const char* what;
    std::vector<Step> steps;
};

void PrintTo(const RosterCase& c, std::ostream* os) {
    *os << c.what;
}

RosterChange Listed(Names names) {
    return {RosterChange::Listed, std::move(names)};
}
RosterChange Joined(Names names) {
    return {RosterChange::Joined, std::move(names)};
}
RosterChange Left(Names names) {
    return {RosterChange::Left, std::move(names)};
}

// After a poll the list may start short and grow, so a missing name proves nothing until the round
// settles. A new name needs no such wait: with A known, a list of only B at 1000 ms tells that B
// joined, and A, back at 1100, is never told as gone. A name that returns after its leave was told
// joins again.
class RosterTest : public testing::TestWithParam<RosterCase> {};

// Equal names are told apart by number: two As are "A" and "A (2)", and when one goes it is "A
// (2)" that left. The last list of a round decides, not all its lists together: the list at 1000
// ms holds two As, the one at 1100 holds one, so at 1800 "A (2)" has left.
TEST_P(RosterTest, TellsJoinsAndLeaves) {
    Roster roster;
    // The clock is read once and every step adds its offset to it, so no case sleeps and the edges
    // at 799 and 800 ms are exact.
    const auto start = Roster::Clock::now();
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        const auto at = start + std::chrono::milliseconds(step.atMs);
        std::vector<RosterChange> told =
            step.list ? roster.Update(*step.list, at) : roster.Settle(at);
        // An EXPECT, so later steps still run; they build on the same Roster, and one wrong step
        // can make those after it fail too.
        EXPECT_EQ(told, step.told) << "step " << i << " at " << step.atMs << " ms";
    }
}

// The quiet time is 700 ms.
INSTANTIATE_TEST_SUITE_P(
    Rounds, RosterTest,
    testing::Values(RosterCase{"the first list shows once, when it stops growing",
                               {{0, Names{"Bob"}, {}},
                                {100, Names{"Alice", "Bob"}, {}},
                                {799, {}, {}},
                                {800, {}, {Listed({"Alice", "Bob"})}},
                                {5000, {}, {}}}},
                    RosterCase{"a growing list after a poll is no leave",
                               {{0, Names{"A", "B", "C"}, {}},
                                {700, {}, {Listed({"A", "B", "C"})}},
                                {1000, Names{"B"}, {}},
                                {1200, Names{"A", "B"}, {}},
                                {1400, Names{"A", "B", "C"}, {}},
                                {2100, {}, {}}}},
                    RosterCase{"a join shows at once",
                               {{0, Names{"A"}, {}},
                                {700, {}, {Listed({"A"})}},
                                {1000, Names{"B"}, {Joined({"B"})}},
                                {1100, Names{"A", "B"}, {}},
                                {1800, {}, {}}}},
                    RosterCase{"a leave shows once the round has settled without the name",
                               {{0, Names{"A", "B", "C"}, {}},
                                {700, {}, {Listed({"A", "B", "C"})}},
                                {1000, Names{"A"}, {}},
                                {1100, Names{"A", "C"}, {}},
                                {1799, {}, {}},
                                {1800, {}, {Left({"B"})}},
                                {3000, {}, {}}}},
                    RosterCase{"a join and a leave in one round",
                               {{0, Names{"A", "B"}, {}},
                                {700, {}, {Listed({"A", "B"})}},
                                {1000, Names{"C"}, {Joined({"C"})}},
                                {1100, Names{"A", "C"}, {}},
                                {1800, {}, {Left({"B"})}}}},
                    RosterCase{"several leave at once",
                               {{0, Names{"A", "B", "C", "D"}, {}},
                                {700, {}, {Listed({"A", "B", "C", "D"})}},
                                {1000, Names{"C"}, {}},
                                {1700, {}, {Left({"A", "B", "D"})}}}},
                    RosterCase{"an answer replacing its entry changes nothing",
                               {{0, Names{"A", "B"}, {}},
                                {700, {}, {Listed({"A", "B"})}},
                                {1000, Names{"A", "B"}, {}},
                                {1100, Names{"A", "B"}, {}},
                                {1800, {}, {}}}},
                    RosterCase{
                        "a name listed twice is two people",
                        {{0, Names{"A", "A"}, {}},
                         {700, {}, {Listed({"A", "A (2)"})}},
                         {1000, Names{"A", "B", "A", "B"}, {Joined({"B", "B (2)"})}},
                         {1100, Names{"A", "B", "B"}, {}},
                         {1800, {}, {Left({"A (2)"})}},
                         {2000, Names{"A", "A", "B", "B", "A"}, {Joined({"A (2)", "A (3)"})}}}},
                    RosterCase{"an answer later than the quiet time joins again",
                               {{0, Names{"A", "B"}, {}},
                                {700, {}, {Listed({"A", "B"})}},
                                {1000, Names{"A"}, {}},
                                {1700, {}, {Left({"B"})}},
                                {2500, Names{"A", "B"}, {Joined({"B"})}},
                                {3200, {}, {}}}},
                    RosterCase{"an empty name is a name",
                               {{0, Names{"", "A"}, {}}, {700, {}, {Listed({"", "A"})}}}}));

// Each name ends with ";", including the last, and that is the sole sign that a list is complete.
TEST(ParseUserList, WaitsForTheWholeList) {
    EXPECT_EQ(ParseUserList("Alice;Bob;"), (Names{"Alice", "Bob"}));
    // Every ";" closes a name, even an empty one: three of them give three names.
    EXPECT_EQ(ParseUserList(";A;;"), (Names{"", "A", ""}));
    // "Bo" may be the start of "Bob", so the whole list is held back rather than returned as Alice
    // alone.
    EXPECT_EQ(ParseUserList("Alice;Bo"), std::nullopt);
    // No text at all has no closing ";", so it is an unfinished list and not a list of nobody.
    EXPECT_EQ(ParseUserList(""), std::nullopt);
}

} // namespace
} // namespace test
