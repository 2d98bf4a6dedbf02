/*
 * Drives the chat logic without sockets or a terminal: bytes received, lines typed and the current
 * time go in, and a Reaction with text to print and bytes to send comes out. Time is passed in as
 * an argument, so waits are tested without sleeping. A Conversation keeps state between calls,
 * such as the names listed, the message in flight and those waiting, so the steps within a test
 * depend on their order. The last tests call Display and ReadTypedLine directly.
 */
#include "client/Conversation.h"
#include "client/Commands.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace test {
using namespace client;

namespace {

using namespace std::literals;
using Clock = Conversation::Clock;

// A conversation as Bob, with the first list settled: Alice and Bob.
class ConversationTest : public testing::Test {
  protected:
    ConversationTest() {
        // The poll makes the client answer, and the list naming Bob shows that answer as taken, so
        // tests start with nothing in flight. The Tick after the quiet time then prints the first
        // list, which is kept in settled_ for the first test.
        chat_.Received("#N", start_);
        chat_.Received("#UAlice;Bob;", start_);
        settled_ = chat_.Tick(start_ + Roster::kQuiet).print;
    }

    // Uses one fixed moment, so between two calls the bytes change but the clock does not.
    Reaction Receive(std::string_view bytes) { return chat_.Received(bytes, start_ + 1s); }

    Clock::time_point start_ = Clock::now();
    // The two flags are raw mode and styling, both off here.
    Conversation chat_{"Bob", false, false};
    std::string settled_;
};

TEST_F(ConversationTest, ShowsTheFirstListOnceAndAnswersPolls) {
    EXPECT_EQ(settled_, "* users: Alice, Bob\n");
    EXPECT_EQ(Receive("#N#N#N").send, "#NBob") << "one answer per read";
    // Had the three polls queued three answers, this list would release the next one.
    EXPECT_EQ(Receive("#UAlice;Bob;").send, "") << "and no other waiting";
    EXPECT_EQ(Receive("#MAlice: call #Name").send, "");
}

TEST_F(ConversationTest, ShowsTextsWithTheirSenders) {
    struct Case {
        std::string received;
        std::string shown;
    };
    // A tag starts a new message when a known name follows it, so "#MBob" splits and "#M42" does
    // not. Further lines of a text are indented by two spaces, so a received "* Eve joined" cannot
    // pass for a notice of the client's own.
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
    // Alice is missing from this list, but nothing is said yet. Joins are told at once, while a
    // leave waits until the lists have been quiet for kQuiet, as the Tick below shows.
    EXPECT_EQ(Receive("#N#UBob;").print, "");
    EXPECT_EQ(Receive("#UBob;Carol;").print, "* Carol joined\n");
    EXPECT_EQ(chat_.Tick(start_ + 1s + Roster::kQuiet).print, "* Alice left\n");
    // A list in two pieces counts once it is whole.
    EXPECT_EQ(Receive("#UBob;Car").print, "");
    // The pieces join to "#UBob;Carol;Dave;". Carol was told before, so just Dave is new; reading
    // "Car" as a name would have announced a false join.
    EXPECT_EQ(Receive("ol;Dave;").print, "* Dave joined\n");
    EXPECT_EQ(chat_.Typed("/who", start_).print, "* users: Bob, Carol, Dave\n");
}

TEST_F(ConversationTest, SplitsByTheNamesItHasSeen) {
    Receive("#UAlice;Bob;Carol;");
    EXPECT_EQ(Receive("#MCarol: a#MAlice: b").print, "Carol: a\nAlice: b\n");
    // Our own name counts as a known sender, and Alice still splits the text after it.
    EXPECT_EQ(Receive("#MBob: mine#MAlice: b").print, "Bob: mine\nAlice: b\n");
}

TEST(ConversationStyle, OnlyTheClientsOwnStylingReachesTheTerminal) {
    Conversation chat("Bob", false, true);
    const auto now = Clock::now();
    chat.Received("#UAlice;Bob;", now);
    EXPECT_EQ(chat.Tick(now + Roster::kQuiet).print, "\x1b[33m* users: Alice, Bob\x1b[39m\n");
    EXPECT_EQ(chat.Received("#MAlice: \x1b[1;31mhi", now).print,
              "\x1b[1mAlice\x1b[22m: ^[[1;31mhi\n");
    // The text imitates a styled notice. Its escape byte is shown as ^[, so the terminal does not
    // colour it as it does the real notice above.
    EXPECT_EQ(chat.Received("#M\x1b[33m* Alice left", now).print, "^[[33m* Alice left\n");
}

TEST(ConversationRaw, SendsLinesUnchanged) {
    Conversation chat("Bob", true, false);
    const auto now = Clock::now();
    EXPECT_EQ(chat.Typed("/quit", now).send, "#M/quit");
    // The first line is still in flight, so this one may wait; what counts is that "/quit" does
    // not quit in raw mode.
    EXPECT_FALSE(chat.Typed("/quit", now).quit);
}

// Two of our messages that reach the server in one read become one, so each
// waits until the server has visibly taken the one before.
TEST_F(ConversationTest, SendsOneMessageAtATime) {
    struct Step {
        const char* what;
        std::string received; // or typed, when it starts with "typed:"
        std::string sent;
        // Milliseconds after start_. Steps share one moment unless they are about waiting.
        int atMs = 1000;
    };
    // The rows are one story and cannot be reordered. What shows a message as taken is a list with
    // our name for an answer, and our own text relayed for a text. When both kinds wait, the
    // answer goes before the text. The last text sent, "#MBob: b", leaves at 1000 ms and is not
    // relayed, so "c" is held at 2999 and goes out at 3000.
    for (const Step& step : std::vector<Step>{
             {"a poll is answered at once", "#N", "#NBob"},
             {"the answer in flight holds a text", "typed:a", ""},
             {"a list without us is no sign", "#UAlice;", ""},
             {"a list with us shows the answer was taken", "#UAlice;Bob;", "#MBob: a"},
             {"a poll waits behind the text", "#N", ""},
             {"another text waits too", "typed:b", ""},
             {"someone else's text is no sign", "#MAlice: a", ""},
             {"our text relayed: the answer goes first", "#MAlice: x#MBob: a", "#NBob"},
             {"a new poll needs a new answer, after this one", "#N", ""},
             {"the list shows the first answer taken", "#UBob;", "#NBob"},
             {"then the text", "#UAlice;Bob;", "#MBob: b"},
             {"and when nothing comes back, it is sent anyway", "typed:c", ""},
             {"only after two seconds", "", "", 2999},
             {"", "", "#MBob: c", 3000},
         }) {
        const auto at = start_ + std::chrono::milliseconds(step.atMs);
        Reaction reaction;
        // The prefix has 6 characters, which substr cuts off. A step with no bytes just lets time
        // pass through Tick.
        if (step.received.starts_with("typed:"))
            reaction = chat_.Typed(step.received.substr(6), at);
        else if (step.received.empty())
            reaction = chat_.Tick(at);
        else
            reaction = chat_.Received(step.received, at);
        EXPECT_EQ(reaction.send, step.sent) << step.what;
    }
}

// Whatever the server sends, in whatever pieces, nothing of it acts on the
// terminal: no escape, no C1 control, no carriage return.
TEST(ConversationSafety, NoReceivedBytesReachTheTerminalRaw) {
    // Pieces are parts of messages as well as whole ones, so tags, names and characters get cut
    // and joined at random. "\xe2\x80" and "\xae" are two parts of one UTF-8 character.
    const std::vector<std::string> pieces{"#N",   "#U",       "#M", "#P", "Alice: ",  "Bob",
                                          ";",    "\x1b[2J",  "\r", "\n", "\xc2\x9b", "\xe2\x80",
                                          "\xae", "\xcf\xf0", "#",  "x"};
    // The fixed seed gives the same chunks on each run, so a failure can be repeated.
    std::mt19937 random(7);
    Conversation chat("Bob", false, false);
    auto now = Clock::now();
    for (int round = 0; round < 20000; ++round) {
        std::string chunk;
        // Counting down to 0 inclusive gives 1 to 12 pieces, so a chunk is not empty.
        for (int i = static_cast<int>(random() % 12); i >= 0; --i)
            chunk += pieces[random() % pieces.size()];
        // Steps of 0 to 399 ms let some lists settle and some waits run out, so that output of
        // Tick is tested too.
        now += std::chrono::milliseconds(random() % 400);
        std::string shown = chat.Received(chunk, now).print + chat.Tick(now).print;
        ASSERT_EQ(shown.find_first_of("\x1b\r"), std::string::npos)
            << testing::PrintToString(shown);
        ASSERT_EQ(shown.find("\xc2\x9b"), std::string::npos) << testing::PrintToString(shown);
    }
}

TEST_F(ConversationTest, NickAnswersWithTheNewNameAtOnceAndFromThenOn) {
    // The spaces around the name are dropped, and the new name is sent without waiting for a poll.
    Reaction renamed = chat_.Typed("/nick  Robert ", start_ + 1s);
    EXPECT_EQ(renamed.print, "* you are Robert now\n");
    EXPECT_EQ(renamed.send, "#NRobert");
    EXPECT_EQ(chat_.Name(), "Robert");
    EXPECT_EQ(Receive("#UAlice;Robert;").send, "");
    EXPECT_EQ(Receive("#N").send, "#NRobert");
    // Shows the answer to the poll as taken; otherwise "hi" would wait behind it and the next
    // check would find nothing sent.
    Receive("#UAlice;Robert;");
    EXPECT_EQ(chat_.Typed("hi", start_ + 1s).send, "#MRobert: hi");

    // A ';' ends a name in a user list and "#M" looks like a tag, so such names would break the
    // messages. The empty one gets the usage text instead, which the check below chooses by the
    // first character.
    for (const char* refused : {"Ev;il", "Ha#Mck", ""}) {
        Reaction reaction = chat_.Typed("/nick " + std::string(refused), start_ + 1s);
        EXPECT_EQ(reaction.send, "") << refused;
        EXPECT_NE(reaction.print.find(*refused ? "cannot take the name" : "usage: /nick"),
                  std::string::npos)
            << reaction.print;
    }
    EXPECT_EQ(chat_.Name(), "Robert");
}

TEST(MentionTest, RingsAndStampsOnlyForSomebodyElsesTextNamingUs) {
    // Styling is off, the bell is on, and a fixed clock makes the time stamp predictable.
    Look look{false, true, [] { return std::string("12:34"); }};
    Conversation chat("Bob", false, look);
    const auto now = Conversation::Clock::now();
    chat.Received("#N", now);
    chat.Received("#UAlice;Bob;", now);
    chat.Tick(now + Roster::kQuiet);
    struct Case {
        std::string received;
        std::string shown;
    };
    // The name matches in any case but as a whole word: "bob?" rings, while "Bobby" and "BOB_2" do
    // not. Bob's own text is stamped but does not ring.
    for (const Case& c : std::vector<Case>{
             {"#MAlice: are you there, bob?", "\a[12:34] Alice: are you there, bob?\n"},
             {"#PAlice pokes Bob", "\a[12:34] > Alice pokes Bob\n"},
             {"#MAlice: Bobby is not you", "[12:34] Alice: Bobby is not you\n"},
             {"#MBob: I am Bob", "[12:34] Bob: I am Bob\n"},
             {"#MAlice: BOB_2 neither", "[12:34] Alice: BOB_2 neither\n"},
         }) {
        EXPECT_EQ(chat.Received(c.received, now + 1s).print, c.shown)
            << testing::PrintToString(c.received);
    }
}

TEST(MentionTest, AStyledLineHighlightsTheName) {
    Display display(Look{true, false, {}});
    ListedNames names{[](std::string_view name) { return name == "Alice"; }, 5};
    // The sender is bold and both mentions are in reverse video, with their spelling kept as
    // received. Each style is ended by its own code.
    EXPECT_EQ(display.Text({"#M", "Alice: hey bob and Bob", false}, names, "Bob"),
              "\x1b[1mAlice\x1b[22m: hey \x1b[7mbob\x1b[27m and \x1b[7mBob\x1b[27m\n");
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

// A command is the whole first word, so "/quitter" is unknown while "/quit now" still quits.
// "/nick" keeps the inner space of "Mary Ann", and spaces alone after "/me" count as no action. A
// space before the slash makes the line a text, and that space is sent too, which gives two after
// "Bob:".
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
                    CommandCase{"/nick Mary Ann", {Command::Nick, "Mary Ann"}},
                    CommandCase{"/nick", {Command::Usage, "/nick NEW, for example: /nick Alice"}},
                    CommandCase{"/", {Command::Unknown, "/"}},
                    CommandCase{" /quit", {Command::Send, "#MBob:  /quit"}}));

} // namespace
} // namespace test
