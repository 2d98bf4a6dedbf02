#include "client/Framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

using namespace std::string_literals;

struct SplitCase {
    const char* what;
    std::vector<std::string> reads;
    std::vector<Message> expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.what;
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsReadsAtTags) {
    MessageSplitter splitter;
    std::vector<Message> messages;
    for (const std::string& read : GetParam().reads) {
        for (Message& message : splitter.Split(read))
            messages.push_back(std::move(message));
    }
    ASSERT_EQ(messages.size(), GetParam().expected.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].tag, GetParam().expected[i].tag) << "message " << i;
        EXPECT_EQ(messages[i].body, GetParam().expected[i].body) << "message " << i;
        EXPECT_EQ(messages[i].continued, GetParam().expected[i].continued) << "message " << i;
    }
}

const Message kPoll{"#N", "", false};

INSTANTIATE_TEST_SUITE_P(
    Reads, SplitTest,
    testing::Values(
        SplitCase{"poll alone", {"#N"}, {kPoll}},
        SplitCase{"poll then list in one read", {"#N#UAlpha;"}, {kPoll, {"#U", "Alpha;"}}},
        SplitCase{"two polls in one read", {"#N#N"}, {kPoll, kPoll}},
        SplitCase{"list and both text kinds",
                  {"#UAlpha;Beta;#Mhello#P yo"},
                  {{"#U", "Alpha;Beta;"}, {"#M", "hello"}, {"#P", " yo"}}},
        SplitCase{"empty texts", {"#M#P#M"}, {{"#M", ""}, {"#P", ""}, {"#M", ""}}},
        SplitCase{"bytes kept", {"#Ma\0b\r\n\xff;#U;;"s}, {{"#M", "a\0b\r\n\xff;"s}, {"#U", ";;"}}},
        SplitCase{"#N with text after it is no poll", {"#Mcall #Name"}, {{"#M", "call #Name"}}},
        SplitCase{"lower-case tag is text", {"#Ma#m#u#n#p"}, {{"#M", "a#m#u#n#p"}}},
        SplitCase{"tag inside a text cuts it", {"#Mhi #Mthere"}, {{"#M", "hi "}, {"#M", "there"}}},
        SplitCase{"#N ending a text looks like a poll", {"#Mcall #N"}, {{"#M", "call "}, kPoll}},
        SplitCase{"text split across reads", {"#Mhel", "lo"}, {{"#M", "hel"}, {"#M", "lo", true}}},
        SplitCase{"list split across reads", {"#UA;", "B;"}, {{"#U", "A;"}, {"#U", "B;", true}}},
        SplitCase{"tag split across reads", {"#Mhi #", "Mthere"}, {{"#M", "hi "}, {"#M", "there"}}},
        SplitCase{"poll split across reads", {"#", "N"}, {kPoll}},
        SplitCase{"held # that starts no tag",
                  {"#Mprice #", "5"},
                  {{"#M", "price "}, {"#M", "#5", true}}},
        SplitCase{
            "#Nx after a text continues it", {"#Mhi", "#Nx"}, {{"#M", "hi"}, {"#M", "#Nx", true}}},
        SplitCase{"bytes before any tag", {"junk#N"}, {{"", "junk", true}, kPoll}},
        SplitCase{"empty and lone # yield nothing", {"", "#"}, {}}));

TEST(MessageSplitter, LongRunOfPollsNeedsNoDeepRecursion) {
    std::string polls;
    for (int i = 0; i < 200000; ++i)
        polls += "#N";
    MessageSplitter splitter;
    std::vector<Message> messages = splitter.Split(polls + "x");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].continued);
    EXPECT_EQ(messages[0].body.size(), polls.size() + 1);

    EXPECT_EQ(splitter.Split(polls).size(), 200000u);
}

} // namespace
} // namespace client
