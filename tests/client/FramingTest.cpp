/*
 * Hands raw reads to a MessageSplitter and checks the messages that come out, each a tag, a body
 * and whether it continues the one before. The stream has no lengths or end marks, so a cut rests
 * on the tag, on what surrounds it and, for texts, on whether a listed user's name follows. The
 * splitter remembers things between reads, so the reads of a row go through one instance in order.
 */
#include "client/Framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace test {
using namespace client;

namespace {

using namespace std::string_literals;

struct SplitCase {
    const char* what;
    std::vector<std::string> reads;
    std::vector<Message> expected;
    // Rows without a fourth value get Alice and Bob. The row that lists only Bob shows that Carol,
    // named by a #U in the same read, counts as a sender right after it.
    std::set<std::string> listed = {"Alice", "Bob"};
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.what;
}

// The lookup holds a reference to `names`, so the set must outlive the result; a temporary set
// would leave it dangling. `longest` is in bytes: 5 for Alice and Bob, 0 for an empty set.
ListedNames Listed(const std::set<std::string>& names) {
    size_t longest = 0;
    for (const std::string& name : names)
        longest = std::max(longest, name.size());
    return {[&names](std::string_view name) { return names.count(std::string(name)) > 0; },
            longest};
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsWhereAMessagePlainlyStarts) {
    MessageSplitter splitter;
    const ListedNames listed = Listed(GetParam().listed);
    std::vector<Message> messages;
    // Messages of all reads land in one list, so a row does not tell which read produced which
    // message. With "#" and then "N", the first read yields nothing and the second completes the
    // poll.
    for (const std::string& read : GetParam().reads) {
        for (Message& message : splitter.Split(read, listed))
            messages.push_back(std::move(message));
    }
    EXPECT_EQ(messages, GetParam().expected);
}

const Message kPoll{"#N", "", false};

// Inside a text, "#MBob: yo" starts a message because Bob is listed and ": " follows; "#MEve:
// fake" and "#MAlice about it" stay text. After a list or a poll, or at the start of a read, no
// listed name is needed. "#N" is a poll only before another message or at the end of a read, so
// "#Name" and "#Nx" are text. A "#" that ends a read is held back: "price #" gives "price ", then
// "5" gives "#5" as a continuation.
INSTANTIATE_TEST_SUITE_P(
    Reads, SplitTest,
    testing::Values(
        SplitCase{"poll alone", {"#N"}, {kPoll}},
        SplitCase{"poll then list", {"#N#UAlice;"}, {kPoll, {"#U", "Alice;"}}},
        SplitCase{"two polls", {"#N#N"}, {kPoll, kPoll}},
        SplitCase{"poll then a text from nobody listed", {"#N#Mhello"}, {kPoll, {"#M", "hello"}}},
        SplitCase{
            "texts of listed users split",
            {"#UAlice;Bob;#MAlice: hi#MBob: yo#PAlice waves"},
            {{"#U", "Alice;Bob;"}, {"#M", "Alice: hi"}, {"#M", "Bob: yo"}, {"#P", "Alice waves"}}},
        SplitCase{"a list names the senders after it in the same read",
                  {"#N#UBob;Carol;#MCarol: hi#MBob: yo"},
                  {kPoll, {"#U", "Bob;Carol;"}, {"#M", "Carol: hi"}, {"#M", "Bob: yo"}},
                  {"Bob"}},
        SplitCase{"a text of any kind may follow a list",
                  {"#UAlice;Bob;#M\x1b[2J#Palso"},
                  {{"#U", "Alice;Bob;"}, {"#M", "\x1b[2J#Palso"}}},
        SplitCase{"a text that mentions a tag stays whole",
                  {"#MAlice: look at issue #M42 and #P7 or #Name"},
                  {{"#M", "Alice: look at issue #M42 and #P7 or #Name"}}},
        SplitCase{"a mentioned name without ': ' stays inside",
                  {"#MBob: ask #MAlice about it"},
                  {{"#M", "Bob: ask #MAlice about it"}}},
        SplitCase{"an unlisted name does not split",
                  {"#MAlice: hi#MEve: fake"},
                  {{"#M", "Alice: hi#MEve: fake"}}},
        SplitCase{"a text holding #U is cut there",
                  {"#MAlice: see #UEve;"},
                  {{"#M", "Alice: see "}, {"#U", "Eve;"}}},
        SplitCase{"#M with a name of a longer listed one",
                  {"#MBob: a#MAlice Cooper: b"},
                  {{"#M", "Bob: a"}, {"#M", "Alice Cooper: b"}},
                  {"Alice", "Alice Cooper", "Bob"}},
        SplitCase{"bytes kept", {"#Ma\0b\r\n\xff;#U;;"s}, {{"#M", "a\0b\r\n\xff;"s}, {"#U", ";;"}}},
        SplitCase{"lower-case tags are text", {"#Ma#m#u#n#p"}, {{"#M", "a#m#u#n#p"}}},
        SplitCase{"#N ending a text looks like a poll", {"#Mcall #N"}, {{"#M", "call "}, kPoll}},
        SplitCase{"a read that starts with a tag starts a message",
                  {"#MAlice: hel", "#Mlo"},
                  {{"#M", "Alice: hel"}, {"#M", "lo"}}},
        SplitCase{"a read without a tag continues",
                  {"#MAlice: hel", "lo#MBob: x"},
                  {{"#M", "Alice: hel"}, {"#M", "lo", true}, {"#M", "Bob: x"}}},
        SplitCase{"list split across reads", {"#UA;", "B;"}, {{"#U", "A;"}, {"#U", "B;", true}}},
        SplitCase{
            "tag split across reads", {"#MAlice: hi #", "U;"}, {{"#M", "Alice: hi "}, {"#U", ";"}}},
        SplitCase{"poll split across reads", {"#", "N"}, {kPoll}},
        SplitCase{"held # that starts no tag",
                  {"#Mprice #", "5"},
                  {{"#M", "price "}, {"#M", "#5", true}}},
        SplitCase{"#Nx at the start of a read continues",
                  {"#Mhi", "#Nx"},
                  {{"#M", "hi"}, {"#M", "#Nx", true}}},
        SplitCase{"bytes before any tag", {"junk#N"}, {{"", "junk", true}, kPoll}},
        SplitCase{"empty and lone # yield nothing", {"", "#"}, {}}));

TEST(MessageSplitter, LongRunOfPollsNeedsNoDeepRecursion) {
    // Whether a "#N" is a poll depends on what comes after it, so the final "x" turns the whole
    // run into text: one message of 400,001 bytes. Deciding that with one nested call per poll
    // would go 200,000 deep and could exhaust the stack.
    std::string polls;
    for (int i = 0; i < 200000; ++i)
        polls += "#N";
    MessageSplitter splitter;
    std::vector<Message> messages = splitter.Split(polls + "x");
    // An ASSERT, since the next lines index messages[0].
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].continued);
    EXPECT_EQ(messages[0].body.size(), polls.size() + 1);

    // The same splitter still has a text open here, yet a read that starts with polls is taken as
    // polls.
    EXPECT_EQ(splitter.Split(polls).size(), 200000u);
}

} // namespace
} // namespace test
