// The real parlan-chat against a loopback server that sends exactly the bytes
// each case needs.
#include "tests/client/ScriptedServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace {

using namespace std::string_literals;

const std::string kChat = PARLAN_CHAT_PATH;

// Holds both ends of one conversation. server_ is built first, so its port is known when Start
// makes the command line, and chat_ is destroyed before it.
class ChatClientTest : public testing::Test {
  protected:
    // The name goes last, after the options. A failed ASSERT leaves just this function, so tests
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void Start(const std::string& name, std::vector<std::string> options = {}) {
        std::vector<std::string> argv{kChat, "--port", std::to_string(server_.Port())};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(name);
        chat_ = std::make_unique<ChildProcess>(argv);
        ASSERT_TRUE(chat_->Started());
        ASSERT_TRUE(server_.Accept());
    }

    // Takes each message in turn and relays it back, as the server does; the
    // client sends its next message only then.
    void Relay(const std::vector<std::string>& messages) {
        // Counts on from what has already come in, since received keeps growing. With "#MBob:
        // hello" (12 bytes) and "#MBob: with #M inside" (21), it waits for 12 bytes and then for
        // 33. Only the amount is checked here; the tests compare the bytes afterwards.
        size_t expected = server_.received.size();
        for (const std::string& message : messages) {
            expected += message.size();
            ASSERT_TRUE(server_.ReceiveAtLeast(expected))
                << testing::PrintToString(server_.received);
            ASSERT_TRUE(server_.Send(message));
        }
    }

    ScriptedServer server_;
    std::unique_ptr<ChildProcess> chat_;
};

TEST_F(ChatClientTest, AnswersOncePerReadThatHoldsPolls) {
    ASSERT_NO_FATAL_FAILURE(Start("Bob"));

    ASSERT_TRUE(server_.Send("#N"));
    ASSERT_TRUE(server_.ReceiveAtLeast(5));
    EXPECT_EQ(server_.received, "#NBob");
    // A list with Bob in it tells the client that its answer was taken. Without it the next answer
    // would be held back for a while.
    ASSERT_TRUE(server_.Send("#UAlpha;Bob;"));
    EXPECT_TRUE(chat_->WaitForOutput("* users: Alpha, Bob\n"));

    // Answers that reach the server together would be read as one name.
    ASSERT_TRUE(server_.Send("#N#N#N"));
    ASSERT_TRUE(server_.ReceiveAtLeast(10));
    ASSERT_TRUE(server_.Send("#UAlpha;Bob;"));
    // "#Name" inside a text is no poll: only the real poll after it is answered.
    ASSERT_TRUE(server_.Send("#MAlpha: call #Name#N"));
    ASSERT_TRUE(server_.ReceiveAtLeast(15));
    // Comparing the whole text also catches a second answer to the three polls, which a wait for a
    // number of bytes would let through.
    EXPECT_EQ(server_.received, "#NBob#NBob#NBob");
    EXPECT_TRUE(chat_->WaitForOutput("Alpha: call #Name\n"));
}

TEST_F(ChatClientTest, ShowsRelayedTextsSafely) {
    ASSERT_NO_FATAL_FAILURE(Start("Bob", {"--no-timestamps"}));
    // The names must be known first: the client splits "#PAlpha" off as a new message because
    // Alpha is listed, while "#M1" stays part of the text.
    ASSERT_TRUE(server_.Send("#UAlpha;Bob;"));
    ASSERT_TRUE(chat_->WaitForOutput("* users: Alpha, Bob\n"));

    // The s suffix keeps the zero byte and what follows it in the string. Control bytes come out
    // in caret form, zero as ^@ and escape as ^[, the three bytes that are not UTF-8 come out as
    // UTF-8 letters, and the final \r\n adds no empty line.
    ASSERT_TRUE(server_.Send("#MAlpha: hi #M1#PAlpha waves#MAlpha: \xcf\xf0\xe8\0\x1b[2J\r\n"s));
    EXPECT_TRUE(chat_->WaitForOutput(
        "Alpha: hi #M1\n> Alpha waves\nAlpha: \xd0\x9f\xd1\x80\xd0\xb8^@^[[2J\n"))
        << chat_->Output();

    // A text cut across two reads is shown as two lines, not lost.
    ASSERT_TRUE(server_.Send("#MAlpha: first ha"));
    // Waiting for the first half makes sure that "lf" arrives in a read of its own.
    ASSERT_TRUE(chat_->WaitForOutput("Alpha: first ha\n"));
    ASSERT_TRUE(server_.Send("lf"));
    EXPECT_TRUE(chat_->WaitForOutput("Alpha: first ha\nlf\n")) << chat_->Output();
    EXPECT_EQ(chat_->Output().find('\x1b'), std::string::npos);
}

TEST_F(ChatClientTest, SendsTypedLinesWithTheNameAndTakesCommands) {
    ASSERT_NO_FATAL_FAILURE(Start("Bob"));

    // Everything is typed at once, so the client has to queue it. The empty line sends nothing,
    // "//slash" sends "/slash", "/bogus" is answered locally, and "after" is not sent because
    // "/quit" comes before it.
    ASSERT_TRUE(
        chat_->Write("hello\nwith #M inside\n\n/me waves\n//slash\n/bogus\n/quit\nafter\n"));
    ASSERT_NO_FATAL_FAILURE(
        Relay({"#MBob: hello", "#MBob: with #M inside", "#PBob waves", "#MBob: /slash"}));
    // The client has to close first. If the server closed before that, the client would see a lost
    // connection instead of its own quit.
    EXPECT_TRUE(server_.WaitForClose());
    EXPECT_EQ(server_.received, "#MBob: hello#MBob: with #M inside#PBob waves#MBob: /slash");
    server_.CloseClient();
    EXPECT_EQ(chat_->WaitForExit(), 0);
    EXPECT_NE(chat_->Output().find("* unknown command /bogus"), std::string::npos)
        << chat_->Output();
    EXPECT_EQ(chat_->Errors(), "");
}

TEST_F(ChatClientTest, RawSendsLinesUnchangedAndClosesAtEndOfInput) {
    ASSERT_NO_FATAL_FAILURE(Start("Bob", {"--raw"}));

    // The last line needs no line break; then the client closes and ends well.
    ASSERT_TRUE(chat_->Write("hello\n\n/quit\na\0b\r\nlast"s));
    chat_->CloseInput();
    // In raw mode the name is not added, an empty line becomes a bare "#M", "/quit" is plain text,
    // and the zero byte and \r are kept; just the line break is cut off.
    ASSERT_NO_FATAL_FAILURE(Relay({"#Mhello", "#M", "#M/quit", "#Ma\0b\r"s, "#Mlast"}));
    EXPECT_TRUE(server_.WaitForClose());
    EXPECT_EQ(server_.received, "#Mhello#M#M/quit#Ma\0b\r#Mlast"s);
    server_.CloseClient();
    EXPECT_EQ(chat_->WaitForExit(), 0);
    EXPECT_EQ(chat_->Errors(), "");
}

TEST_F(ChatClientTest, ConnectsAgainWhenTheServerGoesAway) {
    ASSERT_NO_FATAL_FAILURE(Start("Bob"));
    server_.CloseClient();
    EXPECT_TRUE(
        chat_->WaitForOutput("* the server closed the connection; connecting again in 1 s\n"))
        << chat_->Output();
    // CloseClient ends the connection but the port goes on listening, so the same server can
    // accept the client a second time.
    ASSERT_TRUE(server_.Accept());
    EXPECT_TRUE(chat_->WaitForOutput("* connected again to 127.0.0.1:"));
    // Drops what the first connection left, so that the 5 bytes awaited below belong to the new
    // one.
    server_.received.clear();
    ASSERT_TRUE(server_.Send("#N"));
    ASSERT_TRUE(server_.ReceiveAtLeast(5));
    EXPECT_EQ(server_.received, "#NBob");
}

TEST_F(ChatClientTest, WithoutReconnectingTheServerClosingEndsTheClientWithStatus1) {
    ASSERT_NO_FATAL_FAILURE(Start("Bob", {"--no-reconnect"}));
    server_.CloseClient();
    EXPECT_EQ(chat_->WaitForExit(), 1);
    // Here the reason goes to standard error, while a client that reconnects reports it in its
    // normal output.
    EXPECT_NE(chat_->Errors().find("the server closed the connection"), std::string::npos);
}

// Both texts are searched for, not compared whole, so a row gives just the part that matters.
struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    std::string output; // expected in standard output
    std::string errors; // expected in standard error
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    for (const std::string& arg : c.args)
        *os << testing::PrintToString(arg) << " ";
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ExitsWithStatusAndReason) {
    // Bound but not listening: connections are refused, and nothing else can
    // start listening there meanwhile.
    HeldPort refusing({.listening = false});
    std::vector<std::string> argv{kChat};
    // The table is built before the port is known, so the word REFUSING stands in a row until the
    // test puts in the real number.
    for (const std::string& arg : GetParam().args)
        argv.push_back(arg == "REFUSING" ? std::to_string(refusing.Port()) : arg);

    ChildProcess chat(argv);
    ASSERT_TRUE(chat.Started());
    EXPECT_EQ(chat.WaitForExit(), GetParam().status);
    EXPECT_NE(chat.Output().find(GetParam().output), std::string::npos) << chat.Output();
    EXPECT_NE(chat.Errors().find(GetParam().errors), std::string::npos) << chat.Errors();
}

// Status 1 means that the connection failed, 2 that the command line or the name was refused, and
// 0 that help or the version was printed. An escape byte in a refused name is shown as ^[ in the
// message too.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        CommandLineCase{{"--port", "REFUSING", "Bob"}, 1, "", "Connection refused"},
        CommandLineCase{{}, 2, "", "missing NAME"},
        CommandLineCase{{"--port", "http", "Bob"}, 2, "", "bad port"},
        CommandLineCase{{"--help"}, 0, "Usage: parlan-chat", ""},
        CommandLineCase{{"--version"}, 0, "parlan-chat (Tobel Parlan 1.0) 1.0.0.0\n", ""},
        CommandLineCase{{"Eve;Admin"}, 2, "", "bad NAME 'Eve;Admin': the name holds ';'"},
        CommandLineCase{{""}, 2, "", "the name is empty"},
        CommandLineCase{{"Eve\x1b[31m"}, 2, "", "bad NAME 'Eve^[[31m'"}));

} // namespace
} // namespace test
