#include "client/Conversation.h"
#include "client/Commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

using namespace std::literals;
using Clock = Conversation::Clock;

// A conversation as Bob, with the first list settled: Alice and Bob.
class ConversationTest : public testing::Test {
  protected:
    explicit ConversationTest(bool styled = false) : chat_("Bob", false, styled) {
        chat_.Received("#N#UAlice;Bob;", start_);
        settled_ = chat_.Settle(start_ + Roster::kQuiet);
    }

    Reaction Receive(std::string_view bytes) { return chat_.Received(bytes, start_ + 1s); }

    Clock::time_point start_ = Clock::now();
    Conversation chat_;
    std::string settled_;
};

TEST_F(ConversationTest, ShowsTheFirstListOnceAndAnswersPolls) {
    EXPECT_EQ(settled_, "* users: Alice, Bob\n");
    EXPECT_EQ(Receive("#N").send, "#NBob");
    EXPECT_EQ(Receive("#N#N#N").send, "#NBob") << "one answer per read";
    EXPECT_EQ(Receive("#MAlice: call #Name").send, "");
}

TEST_F(ConversationTest, ShowsTextsWithTheirSenders) {
    struct Case {
        std::string received;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {"#MAlice: hi#MBob: yo", "Alice: hi\nBob: yo\n"},
             {"#MAlice: look at issue #M42", "Alice: look at issue #M42\n"},
             {"#PAlice waves", "> Alice waves\n"},
             {"#Mno name here", "no name here\n"},
             {"#MAlice: two\nlines\r\n", "Alice: two\n  lines\n"},
             {"#MAlice: \x1b[2J\n* Eve joined", "Alice: ^[[2J\n  * Eve joined\n"},
             {"#M", "\n"},
         }) {
        EXPECT_EQ(Receive(c.received).print, c.shown) << testing::PrintToString(c.received);
    }
}

TEST_F(ConversationTest, TellsJoinsAndLeavesFromLists) {
    EXPECT_EQ(Receive("#N#UBob;").print, "");
    EXPECT_EQ(Receive("#UBob;Carol;").print, "* Carol joined\n");
    EXPECT_EQ(chat_.Settle(start_ + 1s + Roster::kQuiet), "* Alice left\n");
    // A list in two pieces counts once it is whole.
    EXPECT_EQ(Receive("#UBob;Car").print, "");
    EXPECT_EQ(Receive("ol;Dave;").print, "* Dave joined\n");
    EXPECT_EQ(chat_.Typed("/who").print, "* users: Bob, Carol, Dave\n");
}

TEST_F(ConversationTest, SplitsByTheNamesItHasSeen) {
    Receive("#UAlice;Bob;Carol;");
    EXPECT_EQ(Receive("#MCarol: a#MAlice: b").print, "Carol: a\nAlice: b\n");
    EXPECT_EQ(Receive("#MBob: mine#MAlice: b").print, "Bob: mine\nAlice: b\n");
}

TEST(ConversationStyle, OnlyTheClientsOwnStylingReachesTheTerminal) {
    Conversation chat("Bob", false, true);
    const auto now = Clock::now();
    chat.Received("#UAlice;Bob;", now);
    EXPECT_EQ(chat.Settle(now + Roster::kQuiet), "\x1b[33m* users: Alice, Bob\x1b[39m\n");
    EXPECT_EQ(chat.Received("#MAlice: \x1b[1;31mhi", now).print,
              "\x1b[1mAlice\x1b[22m: ^[[1;31mhi\n");
    EXPECT_EQ(chat.Received("#M\x1b[33m* Alice left", now).print, "^[[33m* Alice left\n");
}

TEST(ConversationRaw, SendsLinesUnchanged) {
    Conversation chat("Bob", true, false);
    EXPECT_EQ(chat.Typed("/quit").send, "#M/quit");
    EXPECT_EQ(chat.Typed("").send, "#M");
    EXPECT_FALSE(chat.Typed("/quit").quit);
}

struct CommandCase {
    std::string typed;
    Command command;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.typed);
}

class CommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, ReadsTypedLine) {
    EXPECT_EQ(ReadTypedLine(GetParam().typed, "Bob", false), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandTest,
    testing::Values(CommandCase{"hello", {Command::Send, "#MBob: hello"}},
                    CommandCase{"a #M b", {Command::Send, "#MBob: a #M b"}},
                    CommandCase{"", {Command::Nothing, ""}},
                    CommandCase{"//etc/passwd", {Command::Send, "#MBob: /etc/passwd"}},
                    CommandCase{"/me waves", {Command::Send, "#PBob waves"}},
                    CommandCase{"/me", {Command::Usage, "/me ACTION, for example: /me waves"}},
                    CommandCase{"/me   ", {Command::Usage, "/me ACTION, for example: /me waves"}},
                    CommandCase{"/who", {Command::Who, ""}},
                    CommandCase{"/quit", {Command::Quit, ""}},
                    CommandCase{"/quit now", {Command::Quit, ""}},
                    CommandCase{"/help", {Command::Help, ""}},
                    CommandCase{"/quitter", {Command::Unknown, "/quitter"}},
                    CommandCase{"/", {Command::Unknown, "/"}},
                    CommandCase{" /quit", {Command::Send, "#MBob:  /quit"}}));

} // namespace
} // namespace client
