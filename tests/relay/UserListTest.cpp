/*
 * Checks that a user list holds one sorted entry per connection and tells its view about changes
 * at the right index. The fixture ties a UserList to a view that replays the reported changes on a
 * vector of its own. A test feeds in answers from numbered fake connections, then compares both
 * the list and the replayed copy with the same expected names, so a wrong notification shows even
 * where the list itself is right.
 */
#include "relay/UserList.h"

#include "tests/support/FakeRelay.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace test {
using namespace relay;

namespace {

using namespace std::string_literals;

// Applies each change where it is told to, so it ends equal to the list only
// if every index was right.
class MirrorView : public UserListView {
  public:
    void Clear() override { names.clear(); }
    void Insert(int index, std::string_view name) override {
        // An index equal to the size is allowed, since that appends. A failed ASSERT returns from
        // the method, so the insertion below does not run past the end.
        ASSERT_LE(index, static_cast<int>(names.size()));
        names.emplace(names.begin() + index, name);
    }
    void Remove(int index) override {
        ASSERT_LT(index, static_cast<int>(names.size()));
        names.erase(names.begin() + index);
    }

    std::vector<std::string> names;
};

class UserListTest : public testing::Test {
  protected:
    // Creates connections up to the index on demand, so a test can name them by number in whatever
    // order it likes.
    FakeConnection& Peer(std::size_t index) {
        while (peers_.size() <= index)
            peers_.emplace_back();
        return peers_[index];
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < list_.Count(); ++i)
            names.push_back(list_.Item(i));
        return names;
    }

    // A deque, because growing it at the end leaves references handed out earlier by Peer() valid;
    // a vector would move its elements.
    std::deque<FakeConnection> peers_;
    MirrorView view_;
    // Declared last: it is built after the view it points to and destroyed before it.
    UserList list_{&view_};
};

struct Answer {
    std::size_t peer;
    std::string name;
};

struct AnswersCase {
    std::vector<Answer> answers;
    std::vector<std::string> listed;
};

// GoogleTest calls this to describe a failing case. PrintToString quotes the name, so an empty one
// stays visible.
void PrintTo(const AnswersCase& c, std::ostream* os) {
    for (const Answer& answer : c.answers)
        *os << answer.peer << ":" << testing::PrintToString(answer.name) << " ";
}

class UserListAnswersTest : public UserListTest, public testing::WithParamInterface<AnswersCase> {};

// Equal names of different connections go after the listed ones; a
// connection's later answer takes the place of its earlier one.
TEST_P(UserListAnswersTest, ListsOneSortedEntryPerConnection) {
    for (const Answer& answer : GetParam().answers)
        list_.Answer(Peer(answer.peer), answer.name);

    EXPECT_EQ(Names(), GetParam().listed);
    EXPECT_EQ(view_.names, GetParam().listed);
}

// In the last case a, b, c becomes a, a, b when peer 2 turns from c to a; peer 0 then moves to z
// and at last to the empty name, which sorts first.
INSTANTIATE_TEST_SUITE_P(
    Sequences, UserListAnswersTest,
    testing::Values(
        AnswersCase{{{0, "beta"}, {1, "Alpha"}, {2, "ALPHA"}, {3, ""}, {4, "alpha"}, {5, "Zed"}},
                    {"", "Alpha", "ALPHA", "alpha", "beta", "Zed"}},
        AnswersCase{{{0, "борис"}, {1, "\xC0\xED\xED\xE0"}, {2, "Анна"}, {3, "БОРИС"}, {4, "mike"}},
                    {"mike", "\xC0\xED\xED\xE0", "Анна", "борис", "БОРИС"}},
        AnswersCase{{{0, "\xB8\xEB\xEA\xE0"}, {1, "Ёлка"}, {2, "ёлка"}},
                    {"\xB8\xEB\xEA\xE0", "Ёлка", "ёлка"}},
        AnswersCase{{{0, "x\0y"s}, {1, "x"}, {2, "w"}}, {"w", "x", "x"}},
        // Two connections under one name stay two entries.
        AnswersCase{{{0, "ann"}, {1, "ann"}, {0, "ann"}}, {"ann", "ann"}},
        // Renamed: the old place is left, the new one taken.
        AnswersCase{{{0, "bob"}, {1, "cid"}, {2, "amy"}, {1, "aaron"}}, {"aaron", "amy", "bob"}},
        AnswersCase{{{0, "a"}, {1, "b"}, {2, "c"}, {2, "a"}, {0, "z"}, {0, ""}}, {"", "a", "b"}}));

TEST_F(UserListTest, ClearEmptiesListAndViewAndForgetsWhoAnswered) {
    list_.Answer(Peer(0), "a");
    list_.Answer(Peer(1), "b");

    list_.Clear();
    EXPECT_EQ(list_.Count(), 0);
    EXPECT_TRUE(view_.names.empty());

    // Peer 0 had an entry before the clearing. Its first answer now must add a new one, and its
    // second must replace that.
    list_.Answer(Peer(0), "c");
    list_.Answer(Peer(0), "d");
    EXPECT_EQ(Names(), std::vector<std::string>{"d"});
    EXPECT_EQ(view_.names, std::vector<std::string>{"d"});
}

} // namespace
} // namespace test
