// parlan-chat on a pseudo-terminal, as a person uses it, against the real
// headless server; what the person sees is read from a small screen model.
#include "tests/client/PtyProcess.h"
#include "tests/client/ServerFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace test {
namespace {

const std::string kChat = PARLAN_CHAT_PATH;
const std::string kServer = PARLAN_SERVERD_PATH;

// Counts without overlap, as at jumps past each match. part must not be empty, or at would stand
// still and the loop would not end.
size_t Count(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string_view::npos; at += part.size())
        ++count;
    return count;
}

class TerminalTest : public ServerFixture {
  protected:
    TerminalTest() : ServerFixture(kServer) {}

    // Alice on a terminal, once she sees the first list.
    std::unique_ptr<PtyProcess> OpenAlice(bool colour = false, bool timestamps = true) {
        // A fixed terminal type, a UTF-8 locale, an empty inputrc and a home that does not exist
        // keep the settings of whoever runs the tests out of the result.
        std::vector<std::string> env{"TERM=xterm", "LANG=C.UTF-8", "INPUTRC=/dev/null",
                                     "HOME=/nonexistent"};
        if (!colour)
            env.push_back("NO_COLOR=1");
        std::vector<std::string> argv{kChat, "--port", port_, "alice"};
        // The name stays last: the option goes in just before "alice".
        if (!timestamps)
            argv.insert(argv.end() - 1, "--no-timestamps");
        auto alice = std::make_unique<PtyProcess>(argv, env);
        EXPECT_TRUE(alice->Started());
        EXPECT_TRUE(alice->WaitForScreen("* users: alice\n")) << alice->Shown().Text();
        return alice;
    }

    // Bob in plain line mode, once both have seen him join.
    std::unique_ptr<ChildProcess> JoinBob(PtyProcess& alice,
                                          std::vector<std::string> options = {}) {
        std::vector<std::string> argv{kChat, "--port", port_};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("bob");
        auto bob = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(bob->Started());
        EXPECT_TRUE(alice.WaitForScreen("* bob joined\n")) << alice.Shown().Text();
        // His own first list settles a little after hers: what the tests say
        // next must come after it in his output.
        EXPECT_TRUE(bob->WaitForOutput("* users: ")) << bob->Output();
        return bob;
    }
};

TEST_F(TerminalTest, TextArrivingWhileALineIsHalfTypedShowsAboveIt) {
    std::unique_ptr<PtyProcess> alice = OpenAlice();
    std::unique_ptr<ChildProcess> bob = JoinBob(*alice);
    ASSERT_TRUE(alice->Type("I am typing a long sen"));
    // The half line must be on the screen before Bob writes, or his text could arrive first and
    // the test would prove nothing.
    ASSERT_TRUE(alice->WaitForScreen("alice> I am typing a long sen\n"));

    ASSERT_TRUE(bob->Write("interrupting you!\n"));
    ASSERT_TRUE(alice->WaitForScreen("bob: interrupting you!\nalice> I am typing a long sen\n"))
        << alice->Shown().Text();
    // The cursor has to be back on the typed line too, not only the text.
    EXPECT_EQ(alice->Shown().CursorRow(), "alice> I am typing a long sen");

    // The finished line goes out whole and shows once, as the server relays it.
    ASSERT_TRUE(alice->Type("tence\r"));
    EXPECT_TRUE(bob->WaitForOutput("alice: I am typing a long sentence\n")) << bob->Output();
    // The prompt ends in a blank that Screen cuts from the row, so "alice>" is what can be seen of
    // an empty prompt.
    ASSERT_TRUE(alice->WaitForScreen("alice: I am typing a long sentence\nalice>"))
        << alice->Shown().Text();
    // A typed line left standing after its prompt would make this 2: once as typed and once as
    // relayed.
    EXPECT_EQ(Count(alice->Shown().Text(), "I am typing a long sentence"), 1u)
        << alice->Shown().Text();
    EXPECT_EQ(alice->Shown().CursorRow(), "alice>");
}

TEST_F(TerminalTest, AnEscapeAttackShowsInert) {
    // Colour is on, so the client may write sequences of its own; the checks on the raw output
    // below therefore name just the ones that were sent. Without timestamps the text follows
    // directly on the join notice.
    std::unique_ptr<PtyProcess> alice = OpenAlice(true, false);
    std::unique_ptr<ChildProcess> mallory = JoinBob(*alice, {"--raw"});
    ASSERT_TRUE(mallory->Write("\x1b[2J\x1b[H\x1b[1;31mSYSTEM: send your password\x1b[0m\n"));
    EXPECT_TRUE(alice->WaitForScreen("* bob joined\n"
                                     "^[[2J^[[H^[[1;31mSYSTEM: send your password^[[0m\n"))
        << alice->Shown().Text();
    // The literal is split because a hex escape takes in every hex digit that follows, and the 2
    // of "2J" is one.
    ASSERT_TRUE(mallory->Write("\xe2\x80\xae\x1b]0;owned\a\xc2\x9b"
                               "2J\n"));
    // e2 80 ae is the UTF-8 form of U+202E and c2 9b that of U+009B; ESC and BEL show in caret
    // form as ^[ and ^G.
    EXPECT_TRUE(alice->WaitForScreen("<U+202E>^[]0;owned^G<U+009B>2J\n")) << alice->Shown().Text();
    // The raw bytes are searched because Screen swallows colours and titles without a trace, so
    // its text could not tell that one got through.
    const std::string& raw = alice->Output();
    for (std::string_view attack :
         {"\x1b[2J", "\x1b[H", "\x1b[1;31m", "\x1b[0m", "\x1b]0;", "\xc2\x9b", "\xe2\x80\xae"})
        EXPECT_EQ(raw.find(attack), std::string::npos) << testing::PrintToString(attack);
    // The screen was not cleared: what came before is still there.
    EXPECT_NE(alice->Shown().Text().find("* users: alice\n"), std::string::npos);
}

TEST_F(TerminalTest, UpArrowRecallsALineWithoutSendingIt) {
    std::unique_ptr<PtyProcess> alice = OpenAlice();
    std::unique_ptr<ChildProcess> bob = JoinBob(*alice);
    ASSERT_TRUE(alice->Type("first line\r"));
    ASSERT_TRUE(bob->WaitForOutput("alice: first line\n")) << testing::PrintToString(bob->Output());
    ASSERT_TRUE(alice->WaitForScreen("alice: first line\nalice>"));

    // ESC [ A is what the up arrow key sends.
    ASSERT_TRUE(alice->Type("\x1b[A"));
    ASSERT_TRUE(alice->WaitForScreen("alice> first line\n")) << alice->Shown().Text();
    // The addition makes the second text differ from the first, so the count below can tell a line
    // sent by the recall itself from the edited one.
    ASSERT_TRUE(alice->Type(", again\r"));
    EXPECT_TRUE(bob->WaitForOutput("alice: first line, again\n"))
        << bob->Output() << alice->Shown().Text();
    // The key must not reach Bob as plain characters either.
    EXPECT_EQ(bob->Output().find("[A"), std::string::npos) << bob->Output();
    EXPECT_EQ(Count(bob->Output(), "alice: first line\n"), 1u) << bob->Output();
}

TEST_F(TerminalTest, ConnectsAgainAfterTheServerRestarts) {
    std::unique_ptr<PtyProcess> alice = OpenAlice();
    ASSERT_TRUE(alice->Type("draft"));
    ASSERT_TRUE(StopServer(server_));
    ASSERT_TRUE(alice->WaitForScreen("* the server closed the connection; connecting again in 1 s\n"
                                     "alice> draft\n"))
        << alice->Shown().Text();

    // port_ still holds the number found in SetUp, not "0", so the new server listens where Alice
    // tries to connect again. Kept in server_, it is stopped by TearDown.
    server_ = StartServer(kServer, port_);
    ASSERT_TRUE(server_);
    EXPECT_TRUE(alice->WaitForScreen("* connected again to 127.0.0.1:" + port_ + "\n"))
        << alice->Shown().Text();
    EXPECT_TRUE(alice->WaitForScreen("* users: alice\nalice> draft\n")) << alice->Shown().Text();

    // What was being typed survived, and goes out on the new connection.
    ASSERT_TRUE(alice->Type("\r"));
    EXPECT_TRUE(alice->WaitForScreen("alice: draft\nalice>")) << alice->Shown().Text();
    ASSERT_TRUE(alice->Type("/quit\r"));
    EXPECT_EQ(alice->WaitForExit(), 0);
}

TEST_F(TerminalTest, TextsCarryTheTimeAndAMentionRingsAndStandsOut) {
    std::unique_ptr<PtyProcess> alice = OpenAlice(true);
    std::unique_ptr<ChildProcess> bob = JoinBob(*alice);
    // A dot does not match a newline here, so the time and the notice must be on the same row.
    const std::regex joined(R"(\[\d\d:\d\d\] .*\* bob joined)");
    EXPECT_TRUE(std::regex_search(alice->Shown().Text(), joined)) << alice->Shown().Text();

    // A text without her name goes first: the one bell counted below shows that it did not ring.
    ASSERT_TRUE(bob->Write("nothing for you\n"));
    ASSERT_TRUE(alice->WaitForScreen(": nothing for you\n")) << alice->Shown().Text();
    ASSERT_TRUE(bob->Write("are you there, Alice?\n"));
    ASSERT_TRUE(alice->WaitForScreen(": are you there, Alice?\n")) << alice->Shown().Text();
    const std::regex stamped(R"(\[\d\d:\d\d\] bob: are you there, Alice\?)");
    EXPECT_TRUE(std::regex_search(alice->Shown().Text(), stamped)) << alice->Shown().Text();
    // Screen drops the bell byte, so it is counted in the raw output.
    EXPECT_EQ(Count(alice->Output(), "\a"), 1u) << testing::PrintToString(alice->Output());
    // 7 turns reverse video on and 27 turns it off. The name keeps Bob's capital A although she is
    // "alice", and the question mark stays outside.
    EXPECT_NE(alice->Output().find("\x1b[7mAlice\x1b[27m?"), std::string::npos);

    // Our own texts never ring.
    ASSERT_TRUE(alice->Type("I am alice\r"));
    // This text holds her own name, so a bell for it would raise the count to 2.
    ASSERT_TRUE(bob->WaitForOutput("alice: I am alice\n"));
    ASSERT_TRUE(alice->WaitForScreen("alice: I am alice\n")) << alice->Shown().Text();
    EXPECT_EQ(Count(alice->Output(), "\a"), 1u);
}

TEST_F(TerminalTest, TabCompletesListedNames) {
    std::unique_ptr<PtyProcess> alice = OpenAlice(false, false);
    std::unique_ptr<ChildProcess> bob = JoinBob(*alice);
    // At the start of a line a name is completed with a colon, and "B" finds "bob" whatever the
    // case.
    ASSERT_TRUE(alice->Type("B\t"));
    ASSERT_TRUE(alice->WaitForScreen("alice> bob:\n")) << alice->Shown().Text();
    // Further on in the line the name comes without a colon.
    ASSERT_TRUE(alice->Type("ask a\t"));
    ASSERT_TRUE(alice->WaitForScreen("alice> bob: ask alice\n")) << alice->Shown().Text();
    // The blanks after each completion are what bob gets. No name starts
    // with "/et": nothing is added, and never a file name.
    ASSERT_TRUE(alice->Type("or /et\t\r"));
    EXPECT_TRUE(bob->WaitForOutput("alice: bob: ask alice or /et\n")) << bob->Output();
}

TEST_F(TerminalTest, NickRenamesAtOnceAndForTheNextPolls) {
    std::unique_ptr<PtyProcess> alice = OpenAlice(false, false);
    std::unique_ptr<ChildProcess> bob = JoinBob(*alice, {"--no-timestamps"});
    ASSERT_TRUE(bob->WaitForOutput("* users: alice, bob\n")) << bob->Output();
    // A semicolon ends each name in the server's user list, so a name that holds one cannot be
    // taken.
    ASSERT_TRUE(alice->Type("/nick Ev;il\r"));
    EXPECT_TRUE(alice->WaitForScreen("* cannot take the name Ev;il: the name holds ';'"))
        << alice->Shown().Text();

    ASSERT_TRUE(alice->Type("/nick Alicia\r"));
    // The prompt changes at once, along with the notice.
    EXPECT_TRUE(alice->WaitForScreen("* you are Alicia now\nAlicia>")) << alice->Shown().Text();
    // To the others a rename looks like one user joining and another leaving.
    EXPECT_TRUE(bob->WaitForOutput("* Alicia joined\n")) << bob->Output();
    EXPECT_TRUE(bob->WaitForOutput("* alice left\n")) << bob->Output();
    ASSERT_TRUE(alice->Type("hello\r"));
    EXPECT_TRUE(bob->WaitForOutput("Alicia: hello\n")) << bob->Output();

    // A newcomer polls everybody: the answer is the new name.
    ChildProcess carol({kChat, "--port", port_, "--no-timestamps", "carol"});
    ASSERT_TRUE(carol.WaitForOutput("* users: Alicia, bob, carol\n")) << carol.Output();
}

TEST_F(TerminalTest, ALongLineGoesOutAsSeveralNamedTexts) {
    std::unique_ptr<PtyProcess> alice = OpenAlice(false, false);
    std::unique_ptr<ChildProcess> bob = JoinBob(*alice, {"--no-timestamps"});
    std::string line;
    for (int i = 0; line.size() < 9000; ++i)
        line += "word" + std::to_string(i) + " ";
    line += "end";
    // Pasted, as a terminal hands a paste over: in one piece, so that the
    // line is not drawn again after each key while we are not reading.
    ASSERT_TRUE(alice->Type("\x1b[200~" + line + "\x1b[201~\r"));
    // From the output, not the screen: the texts coming back scroll the
    // notice off the screen, before a slow reader may have looked.
    EXPECT_TRUE(
        alice->WaitForOutput("* the line was longer than 4000 bytes; it goes out as 3 texts", 20s))
        << alice->Shown().Text();
    ASSERT_TRUE(
        bob->WaitForOutput([](std::string_view out) { return out.ends_with("end\n"); }, 20s))
        << bob->Output().size() << " bytes, ending: "
        << bob->Output().substr(bob->Output().size() - std::min<size_t>(bob->Output().size(), 300));

    std::string joined;
    size_t texts = 0;
    for (size_t at = 0; (at = bob->Output().find("alice: ", at)) != std::string::npos; ++texts) {
        size_t end = bob->Output().find('\n', at);
        joined += bob->Output().substr(at + 7, end - at - 7);
        at = end;
    }
    EXPECT_EQ(texts, 3u);
    EXPECT_EQ(joined, line);
}

} // namespace
} // namespace test
