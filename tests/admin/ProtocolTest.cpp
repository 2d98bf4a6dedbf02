/*
 * Checks the text side of the control protocol without a socket: parsing requests, framing
 * answers, escaping text and running commands. The command tests parse a line with ParseRequest
 * and hand it to RunCommand together with a table of made-up connections, a ban list and a fixed
 * clock, so times in the answers can be compared exactly. KickTest reuses that fixture for a list
 * of targets, and each case starts from a fresh table.
 */
#include "admin/Protocol.h"
#include "admin/Commands.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using admin::Answer;
using admin::AnswerReader;
using admin::ParseRequest;
using namespace std::chrono_literals;

TEST(RequestTest, WordsAndTheRestAsTyped) {
    std::string error;
    // Blanks around the line and the carriage return are dropped. rest keeps the double space
    // inside the name, while arguments splits on it.
    auto request = ParseRequest("  kick \tJohn  Smith \r", &error);
    ASSERT_TRUE(request) << error;
    EXPECT_EQ(request->command, "kick");
    EXPECT_EQ(request->rest, "John  Smith");
    EXPECT_EQ(request->arguments, (std::vector<std::string>{"John", "Smith"}));
}

TEST(RequestTest, RefusesEmptyLinesAndControlBytes) {
    // The explicit length of 5 keeps the zero byte and the x after it; a view made from the bare
    // literal would stop at "who".
    for (std::string_view line :
         {std::string_view(""), std::string_view("   "), std::string_view("who\x1b[2J"),
          std::string_view("who\0x", 5), std::string_view("who\x7f")}) {
        std::string error;
        EXPECT_FALSE(ParseRequest(line, &error)) << line;
        EXPECT_FALSE(error.empty());
    }
}

// Whatever the lines hold, the reader gets them back, however the bytes
// are cut on the way.
TEST(AnswerTest, LinesComeBackWholeWhateverTheCuts) {
    // A line holding "." would look like the end mark, and "ok" or "error x" like a status line,
    // so these are the lines that framing could confuse.
    const Answer answers[] = {
        {true, {}, {}},
        {true, {}, {".", "..", ".hidden", "a\tb", "", "ok", "error x"}},
        {false, "no connection matches \"x\"", {"partial"}},
    };
    for (const Answer& sent : answers) {
        std::string bytes = admin::EncodeAnswer(sent);
        // Cuts of 1, 2 and 7 bytes split status lines, dots and newlines at different places; the
        // last size feeds everything at once. substr shortens the final piece by itself.
        for (std::size_t cut : {std::size_t(1), std::size_t(2), std::size_t(7), bytes.size()}) {
            AnswerReader reader;
            for (std::size_t at = 0; at < bytes.size(); at += cut)
                ASSERT_TRUE(reader.Feed(std::string_view(bytes).substr(at, cut)));
            ASSERT_TRUE(reader.Complete()) << bytes;
            EXPECT_EQ(reader.Result().ok, sent.ok);
            EXPECT_EQ(reader.Result().lines, sent.lines);
        }
    }
}

TEST(AnswerTest, NoStatusLineOrBytesAfterTheEndAreNoAnswer) {
    // Feed itself rejects a stream that opens without a status line or goes on past the end mark.
    // A stream that merely stops early is accepted but never becomes complete.
    EXPECT_FALSE(AnswerReader().Feed("hello\n"));
    EXPECT_FALSE(AnswerReader().Feed("ok\n.\nmore\n"));
    AnswerReader unfinished;
    EXPECT_TRUE(unfinished.Feed("ok\nline\n"));
    EXPECT_FALSE(unfinished.Complete());
}

TEST(EscapeTest, NothingThatSteersATerminalSurvives) {
    // Each pair is checked in both directions. The literal before "31m" is split because a hex
    // escape takes as many hex digits as follow, and would otherwise swallow the 31.
    const std::pair<std::string, std::string> cases[] = {
        {"Alpha", "Alpha"},
        {"Привет", "Привет"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"tab\there", "tab\\x09here"},
        {"\x1b[2Jred", "\\x1b[2Jred"},
        {"del\x7f", "del\\x7f"},
        // C1 CSI written as UTF-8, a lone continuation byte, a cut sequence,
        // an overlong slash and a surrogate.
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},
        {"\x80x", "\\x80x"},
        {"\xd0", "\\xd0"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {std::string("z\0z", 3), "z\\x00z"},
    };
    for (const auto& [raw, escaped] : cases) {
        EXPECT_EQ(admin::Escape(raw), escaped) << escaped;
        EXPECT_EQ(admin::Unescape(escaped), raw) << escaped;
    }
    // Printable keeps tabs and backslashes as they are, unlike Escape, so its output cannot be
    // turned back reliably.
    EXPECT_EQ(admin::Printable("a\tb\\x\x1b"), "a\tb\\x\\x1b");
    // In turn: a backslash with nothing after it, one hex digit instead of two, digits that are
    // not hex, and an unknown escape letter.
    for (const char* bad : {"\\", "\\x4", "\\xzz", "\\q"})
        EXPECT_FALSE(admin::Unescape(bad)) << bad;
}

// A room of made-up connections, recording what the commands kick.
class TableRoom : public admin::Room {
  public:
    // address must be a valid literal, since the parsed result is dereferenced unchecked.
    void Add(uint64_t id, const char* address, uint16_t port, std::optional<std::string> name) {
        admin::ConnectionInfo info;
        info.id = id;
        info.address = *admin::ParseAddress(address);
        std::string text = address;
        // An IPv6 address gets brackets to keep its colons apart from the port: 2001:db8::5 with
        // port 5004 becomes [2001:db8::5]:5004.
        info.endpoint = (text.find(':') == std::string::npos ? text : "[" + text + "]") + ":" +
                        std::to_string(port);
        info.kind = "chat";
        info.node = "local";
        info.name = std::move(name);
        // 1,800,000,000 seconds after the epoch is 2027-01-15T08:00:00Z, the time the who test
        // expects.
        info.since = admin::WallClock::time_point(std::chrono::seconds(1'800'000'000));
        connections_.push_back(info);
    }
    std::vector<admin::ConnectionInfo> Who() override { return connections_; }
    bool Kick(uint64_t id) override {
        // An id is recorded only if it was in the table, so kicked lists real closures in the
        // order they were made.
        auto erased = std::erase_if(connections_, [&](auto& c) { return c.id == id; });
        if (erased)
            kicked.push_back(id);
        return erased > 0;
    }
    std::vector<admin::Stat> Stats() override {
        return {{"connections_chat", connections_.size()}};
    }

    std::vector<uint64_t> kicked;

  private:
    std::vector<admin::ConnectionInfo> connections_;
};

class CommandTest : public testing::Test {
  protected:
    void SetUp() override {
        room_.Add(1, "192.0.2.1", 5001, "Alice");
        room_.Add(2, "192.0.2.1", 5002, std::string("Eve\x1b[2J"));
        room_.Add(3, "192.0.2.77", 5003, std::nullopt);
        room_.Add(4, "2001:db8::5", 5004, "Bob Smith");
        room_.Add(5, "198.51.100.9", 5005, "Alice");
    }
    admin::CommandResult Run(std::string_view line) {
        // The parse result is dereferenced unchecked, so line must be one that ParseRequest
        // accepts.
        return admin::RunCommand(*ParseRequest(line, nullptr), room_, bans_, now_);
    }

    TableRoom room_;
    admin::Bans bans_;
    // 500,000 hours equal 1,800,000,000 seconds, the same instant as the connections' start, so a
    // ban of 2h ends at 10:00:00Z.
    admin::WallClock::time_point now_ = admin::WallClock::time_point(std::chrono::hours(500'000));
};

TEST_F(CommandTest, WhoShowsEveryConnectionWithItsNameEscaped) {
    admin::CommandResult who = Run("who");
    ASSERT_TRUE(who.answer.ok);
    // One header line and five connections; line n describes the connection with id n.
    ASSERT_EQ(who.answer.lines.size(), 6u);
    EXPECT_EQ(who.answer.lines[0], "address\tkind\tnode\tname\tsince\tqueued");
    EXPECT_EQ(who.answer.lines[2],
              "192.0.2.1:5002\tchat\tlocal\t\"Eve\\x1b[2J\"\t2027-01-15T08:00:00Z\t0");
    EXPECT_EQ(who.answer.lines[3], "192.0.2.77:5003\tchat\tlocal\t-\t2027-01-15T08:00:00Z\t0");
    EXPECT_EQ(who.journal, "who: 5 connections");
}

struct KickCase {
    std::string line;
    std::vector<uint64_t> kicked; // empty: refused
};

// GoogleTest finds this by argument-dependent lookup and prints the command line to identify a
// case, instead of dumping the struct's bytes.
void PrintTo(const KickCase& c, std::ostream* os) {
    *os << c.line;
}

class KickTest : public CommandTest, public testing::WithParamInterface<KickCase> {};

TEST_P(KickTest, ClosesWhatTheTargetNames) {
    admin::CommandResult result = Run(GetParam().line);
    EXPECT_EQ(room_.kicked, GetParam().kicked);
    // A target that matches nothing is an error, not a success with zero closures.
    EXPECT_EQ(result.answer.ok, !GetParam().kicked.empty()) << result.answer.error;
}

// A target may be an address, an endpoint, a bare name or a quoted name in escaped form. Names
// match by case, so "alice" finds nobody although "Alice" finds two.
INSTANTIATE_TEST_SUITE_P(
    Targets, KickTest,
    testing::Values(KickCase{"kick 192.0.2.1", {1, 2}}, KickCase{"kick 192.0.2.1:5002", {2}},
                    KickCase{"kick [2001:db8::5]:5004", {4}}, KickCase{"kick 2001:db8::5", {4}},
                    // Every connection that gave the name.
                    KickCase{"kick Alice", {1, 5}}, KickCase{"kick Bob Smith", {4}},
                    KickCase{"kick \"Eve\\x1b[2J\"", {2}}, KickCase{"kick alice", {}},
                    KickCase{"kick 192.0.2.2", {}}, KickCase{"kick", {}},
                    KickCase{"kick \"bad\\q\"", {}}));

TEST_F(CommandTest, BanClosesWhatItCoversAndListsWithItsEnd) {
    admin::CommandResult ban = Run("ban 192.0.2.0/24 2h");
    ASSERT_TRUE(ban.answer.ok) << ban.answer.error;
    EXPECT_EQ(room_.kicked, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(ban.answer.lines.at(0),
              "banned 192.0.2.0/24 until 2027-01-15T10:00:00Z, 3 connections closed");
    EXPECT_EQ(ban.answer.lines.at(1), "no ban file: the ban ends when the server stops");
    EXPECT_EQ(ban.journal, "ban 192.0.2.0/24 2h: " + ban.answer.lines[0]);
    // This ban also closes connection 4, which leaves only connection 5 for the stats check below.
    EXPECT_TRUE(Run("ban 2001:db8::/32").answer.ok);

    admin::CommandResult list = Run("bans");
    EXPECT_EQ(list.answer.lines,
              (std::vector<std::string>{"192.0.2.0/24\tuntil 2027-01-15T10:00:00Z",
                                        "2001:db8::/32\tpermanent"}));
    EXPECT_TRUE(Run("unban 192.0.2.5/24").answer.ok);
    EXPECT_FALSE(Run("unban 192.0.2.0/24").answer.ok);
    EXPECT_EQ(Run("stats").answer.lines,
              (std::vector<std::string>{"connections_chat\t1", "bans\t1"}));
}

TEST_F(CommandTest, BadCommandsAreRefusedWithTheReasonAndJournaled) {
    const std::pair<const char*, const char*> cases[] = {
        {"ban", "usage: ban ADDRESS[/PREFIX] [DURATION]"},
        {"ban 192.0.2.1 2h extra", "usage: ban ADDRESS[/PREFIX] [DURATION]"},
        {"ban 192.0.2.1/40", "bad prefix '/40': expected 0 to 32"},
        {"ban 192.0.2.1 soon", "bad duration 'soon'"},
        {"ban nobody", "not an IPv4 or IPv6 address: nobody"},
        {"unban", "usage: unban ADDRESS[/PREFIX]"},
        {"who me", "who takes no arguments"},
        {"shutdown", "unknown command 'shutdown'"},
    };
    for (const auto& [line, why] : cases) {
        admin::CommandResult result = Run(line);
        EXPECT_FALSE(result.answer.ok) << line;
        // Only the start of the error is compared, so the message may go on after the reason.
        EXPECT_TRUE(result.answer.error.starts_with(why)) << result.answer.error;
        EXPECT_NE(result.journal.find("refused: " + std::string(why)), std::string::npos)
            << result.journal;
    }
    // A refused command must leave both the connections and the ban list as they were.
    EXPECT_TRUE(room_.kicked.empty());
    EXPECT_TRUE(bans_.List(now_).empty());
}

} // namespace
} // namespace test
