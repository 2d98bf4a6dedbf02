/*
 * Runs the real server and its control tool as separate processes and checks kicks, bans and exit
 * statuses from outside. The fixture starts a server on a port the system picks, with its control
 * socket and ban file in a temporary folder, and keeps the port for the clients that join.
 * Commands go through the tool to the socket; their effect is read from the tool's output, the
 * server's error output and what the clients receive. Clients connect from different 127.0.0.x
 * addresses, so that a ban can strike one and spare another.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ServerCtl.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace test {
namespace {

const std::string kServer = PARLAN_SERVERD;
const std::string kCtl = PARLAN_SERVERCTL;

// Fills in the tool's path. The test:: is needed: an unqualified name would find this function,
// which does not take three arguments.
CtlResult Ctl(const std::string& socket, const std::vector<std::string>& command) {
    return test::Ctl(kCtl, socket, command);
}

// A server with a control socket and a ban file in a folder of the test's own.
class ModerationTest : public testing::Test {
  protected:
    // May be called again within a test: the socket and the ban file keep their paths, so a second
    // server finds the first one's bans, while port_ is replaced by the new port.
    std::unique_ptr<ChildProcess> Start() {
        auto server = std::make_unique<ChildProcess>(
            std::vector<std::string>{kServer, "--port", "0", "--control", control_, "--ban-file",
                                     dir_.File("bans.db"), "--no-chat-log", "--no-history"});
        std::optional<uint16_t> port = WaitListening(*server);
        EXPECT_TRUE(port) << server->Errors();
        // Waited for so that a command sent straight after Start() finds the socket open.
        EXPECT_TRUE(server->WaitForError("control socket at " + control_)) << server->Errors();
        port_ = port.value_or(0);
        return server;
    }
    // A client that answers the first poll with its name, once it is listed.
    std::unique_ptr<LoopbackClient> Join(const std::string& from, const std::string& name) {
        auto client = std::make_unique<LoopbackClient>("127.0.0.1", port_, 0, from);
        EXPECT_TRUE(client->WaitReceived(2)) << from;
        client->Send("#N" + name);
        EXPECT_TRUE(client->WaitContains(name + ";")) << client->Received();
        return client;
    }

    TempDir dir_;
    std::string control_ = dir_.File("control");
    uint16_t port_ = 0;
    // Start of the line the server logs for a command, with the caller's uid. The tool runs as the
    // test's own user, so getuid() gives it.
    const std::string uid_ = "control: uid " + std::to_string(getuid()) + ": ";
};

TEST_F(ModerationTest, KickAndBanARealClientAndTheBanOutlivesARestart) {
    auto server = Start();
    auto alice = Join("127.0.0.1", "Alice");
    auto mallory = Join("127.0.0.2", "Mallory");
    // Alice answers the poll that Mallory's arrival sent.
    alice->Send("#NAlice");
    ASSERT_TRUE(alice->WaitContains("#UAlice;Mallory;"));

    CtlResult who = Ctl(control_, {"who"});
    EXPECT_EQ(who.status, 0) << who.errors;
    EXPECT_NE(who.output.find(mallory->LocalEndpoint() + "\tchat\tlocal\t\"Mallory\"\t"),
              std::string::npos)
        << who.output;
    EXPECT_NE(who.output.find("\t\"Alice\"\t"), std::string::npos) << who.output;

    // Forgets the polls Alice has had, so the "#N" awaited below must be a new one.
    alice->TakeReceived();
    CtlResult kick = Ctl(control_, {"kick", "Mallory"});
    EXPECT_EQ(kick.status, 0) << kick.errors;
    EXPECT_EQ(kick.output, "1 connection closed\n");
    EXPECT_TRUE(mallory->WaitEnded());
    EXPECT_TRUE(server->WaitForError(uid_ + "kick Mallory: 1 connection closed"))
        << server->Errors();
    // The others are polled at once, as when a client leaves; no error is reported.
    EXPECT_TRUE(server->WaitForError(mallory->LocalEndpoint() + " disconnected (1 connection)"));
    EXPECT_TRUE(alice->WaitContains("#N")) << alice->Received();
    EXPECT_EQ(server->Errors().find("Windows socket error"), std::string::npos);

    // A kick keeps nobody out: the same address and name get in again. This also gives the ban a
    // live connection to close.
    auto back = Join("127.0.0.2", "Mallory");
    CtlResult ban = Ctl(control_, {"ban", "127.0.0.2"});
    EXPECT_EQ(ban.status, 0) << ban.errors;
    EXPECT_EQ(ban.output, "banned 127.0.0.2, 1 connection closed\n");
    EXPECT_TRUE(back->WaitEnded());

    // Closed at accept: no poll reaches it, and Alice is not polled for it.
    LoopbackClient refused("127.0.0.1", port_, 0, "127.0.0.2");
    EXPECT_TRUE(refused.WaitEnded());
    EXPECT_EQ(refused.Received(), "");
    // The neighbouring address is still polled, so the ban has not spread to it.
    LoopbackClient other("127.0.0.1", port_, 0, "127.0.0.3");
    EXPECT_TRUE(other.WaitReceived(2));
    EXPECT_EQ(Ctl(control_, {"bans"}).output, "127.0.0.2\tpermanent\n");
    CtlResult stats = Ctl(control_, {"stats"});
    EXPECT_NE(stats.output.find("refused_banned_total\t1\n"), std::string::npos) << stats.output;
    // Two: the kick by name and the connection that the ban closed. The one refused at accept is
    // counted apart.
    EXPECT_NE(stats.output.find("kicked_total\t2\n"), std::string::npos) << stats.output;

    server->Signal(SIGTERM);
    // The first server must be gone before the next Start(), which uses the same socket path and
    // ban file.
    ASSERT_EQ(server->WaitForExit(), 0);
    EXPECT_NE(access(control_.c_str(), F_OK), 0) << "the socket file is left behind";

    server = Start();
    LoopbackClient afterRestart("127.0.0.1", port_, 0, "127.0.0.2");
    EXPECT_TRUE(afterRestart.WaitEnded());
    EXPECT_EQ(afterRestart.Received(), "");
    EXPECT_EQ(Ctl(control_, {"unban", "127.0.0.2"}).status, 0);
    LoopbackClient welcome("127.0.0.1", port_, 0, "127.0.0.2");
    EXPECT_TRUE(welcome.WaitReceived(2));
    EXPECT_EQ(welcome.Received(), "#N");
    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

// The web page's listener: the same kick and the same check at accept.
TEST_F(ModerationTest, BrowsersAreKickedAndBannedLikeChatClients) {
    ChildProcess server(
        {kServer, "--port", "0", "--web", "0", "--control", control_, "--no-history"});
    ASSERT_TRUE(server.WaitForError("control socket at")) << server.Errors();
    const std::string pageLine = "web page on http://0.0.0.0:";
    std::size_t at = server.Errors().find(pageLine);
    ASSERT_NE(at, std::string::npos) << server.Errors();
    // stoi stops at the first character that is no digit, so more of the log may follow the port.
    auto webPort = static_cast<uint16_t>(std::stoi(server.Errors().substr(at + pageLine.size())));
    auto browser = [&] {
        auto client = std::make_unique<LoopbackClient>("127.0.0.1", webPort, 0, "127.0.0.4");
        std::string host = "127.0.0.1:" + std::to_string(webPort);
        client->Send("GET /chat HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
        return client;
    };

    auto first = browser();
    ASSERT_TRUE(first->WaitContains(" 101 "));
    // Without this wait, "who" might be asked before the server has the connection on its list.
    ASSERT_TRUE(server.WaitForError(first->LocalEndpoint() + " connected"));
    CtlResult who = Ctl(control_, {"who"});
    // This browser has sent no name, so a dash stands where a chat client's quoted name would.
    EXPECT_NE(who.output.find(first->LocalEndpoint() + "\tweb\tlocal\t-\t"), std::string::npos)
        << who.output;
    // In the close frame awaited next, 0x88 marks a final close frame, 0x18 its 24 bytes: two for
    // the status, 0x03f0 = 1008, and 22 for the text. The literal is split after \xf0 because the
    // "c" of "closed" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(Ctl(control_, {"kick", "127.0.0.4"}).output, "1 connection closed\n");
    // The browser is told why: status 1008 in the close frame.
    EXPECT_TRUE(first->WaitContains("\x88\x18\x03\xf0"
                                    "closed by the operator"))
        << testing::PrintToString(first->Received());
    // A browser answers with its own close frame (masked, empty), and the
    // server lets the socket go.
    first->Send(std::string("\x88\x80\0\0\0\0", 6));
    EXPECT_TRUE(first->WaitEnded());

    EXPECT_EQ(Ctl(control_, {"ban", "127.0.0.4/32", "10m"}).status, 0);
    auto refused = browser();
    EXPECT_TRUE(refused->WaitEnded());
    // Not even an HTTP error comes back: the connection ends without an answer to the handshake.
    EXPECT_EQ(refused->Received(), "");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// 0 done, 1 refused, 2 usage, 3 no server.
TEST_F(ModerationTest, ExitStatusSaysWhatWentWrong) {
    auto server = Start();
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string error;
    };
    // An IPv4 prefix has at most 32 bits, hence the refusal of /40. The socket "absent" is a path
    // in the test's own folder at which no server listens.
    const Case cases[] = {
        {{"--socket", control_, "bans"}, 0, ""},
        {{"--socket", control_, "kick", "nobody"}, 1, "no connection matches nobody"},
        {{"--socket", control_, "ban", "10.0.0.0/40"}, 1, "bad prefix"},
        {{"--socket", control_, "reboot"}, 1, "unknown command 'reboot'"},
        {{"--socket", control_}, 2, "no command"},
        {{"--frob", "who"}, 2, "unknown option '--frob'"},
        {{"--socket", dir_.File("absent"), "who"}, 3, "cannot talk to the server"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kCtl};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        ChildProcess ctl(argv);
        EXPECT_EQ(ctl.WaitForExit(), c.status) << argv.back() << ": " << ctl.Errors();
        EXPECT_NE(ctl.Errors().find(c.error), std::string::npos) << ctl.Errors();
    }
    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

TEST_F(ModerationTest, ABanFileThatIsNoDatabaseStopsTheStart) {
    // Put in place before the server starts, which must then exit with 1 and not run as if there
    // were no bans.
    WriteFile(dir_.File("bans.db"), std::string(4096, 'x'));
    ChildProcess server(
        {kServer, "--port", "0", "--ban-file", dir_.File("bans.db"), "--no-history"});
    EXPECT_EQ(server.WaitForExit(), 1);
    EXPECT_NE(server.Errors().find("parlan-serverd: ban file: "), std::string::npos)
        << server.Errors();
}

} // namespace
} // namespace test
