/*
 * Runs the built daemon as a child process and judges it from outside: by the bytes its clients
 * receive, by the chat log on stdout, by the journal on stderr and by its exit status. The usual
 * path is that Serverd builds the command line, WaitListening reads the port the system chose for
 * "--port 0", clients connect over loopback, and SIGTERM ends the run with status 0. What a client
 * receives piles up from its first byte, so expectations are strings that grow with every step.
 * The tests therefore wait for each message to arrive before they cause the next one.
 */
#include "tests/support/ArgumentsCase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace test {
namespace {

// The program under test, also the source of the copy that the set.ini test runs from another
// folder.
const std::string kServer = PARLAN_SERVERD;

// The command line that runs the server with these arguments.
// Without a history unless the arguments speak of one: the file beside the
// program would be every test's at once.
std::vector<std::string> Serverd(std::vector<std::string> arguments) {
    // Any word containing "history" counts, so "--history=FILE" is left alone and a "--no-history"
    // already given is not added twice.
    bool history = std::any_of(arguments.begin(), arguments.end(), [](const std::string& word) {
        return word.find("history") != std::string::npos;
    });
    if (!history)
        arguments.push_back("--no-history");
    // The program goes in front only after the search: a build path that happens to contain
    // "history" would otherwise count as an argument.
    arguments.insert(arguments.begin(), kServer);
    return arguments;
}

// Waits until the peer holds as many bytes as expected, then compares them all.
testing::AssertionResult Receives(LoopbackClient& peer, const std::string& expected) {
    // The result is ignored on purpose. After a timeout the comparison below fails anyway, and its
    // message shows what did arrive; surplus bytes that are already there fail it too.
    peer.WaitReceived(expected.size());
    if (peer.Received() == expected)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "received \"" << peer.Received() << "\", expected \"" << expected << "\"";
}

std::string ListeningLine(uint16_t port) {
    return "parlan-serverd: listening on 0.0.0.0:" + std::to_string(port) + "\n";
}

// The count is the one after the event: the first client to connect gives "(1 connection)", the
// last to leave "(0 connections)".
std::string ConnectionLine(const std::string& endpoint, const char* what, int count) {
    return "parlan-serverd: " + endpoint + " " + what + " (" + std::to_string(count) +
           (count == 1 ? " connection)\n" : " connections)\n");
}

TEST(DaemonTest, RelaysTheWorkedExchangeAndStopsOnSigterm) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    ChildProcess server(Serverd({"--port", "0"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();

    LoopbackClient a(*port);
    std::string toA = "#N";
    ASSERT_TRUE(Receives(a, toA));
    a.Send("#NAlpha");
    // += yields the extended string, so the comparison covers everything since the connect, here
    // "#N#UAlpha;".
    ASSERT_TRUE(Receives(a, toA += "#UAlpha;"));

    LoopbackClient b(*port);
    // Read while the socket is open; the journal lines checked at the end still need it after b
    // has closed.
    const std::string endpointB = b.LocalEndpoint();
    std::string toB = "#N";
    // A newcomer makes the server ask everybody again, so a gets a second "#N". Both must have it
    // before b answers, or the order of the messages would be open.
    ASSERT_TRUE(Receives(a, toA += "#N"));
    ASSERT_TRUE(Receives(b, toB));
    b.Send("#NBeta");
    // The new question started the list afresh: Alpha is missing although it answered the earlier
    // one.
    ASSERT_TRUE(Receives(a, toA += "#UBeta;"));
    ASSERT_TRUE(Receives(b, toB += "#UBeta;"));
    a.Send("#NAlpha");
    // The list is sorted by name, not by who answered first: Beta was there before Alpha.
    ASSERT_TRUE(Receives(a, toA += "#UAlpha;Beta;"));
    ASSERT_TRUE(Receives(b, toB += "#UAlpha;Beta;"));

    // Text beyond ASCII must come through byte for byte.
    const std::string chat = "#MПривет, Beta";
    a.Send(chat);
    ASSERT_TRUE(Receives(a, toA += chat));
    ASSERT_TRUE(Receives(b, toB += chat));
    const std::string logged = "Привет, Beta\n";
    // The log drops the "#M" and adds a newline. stdout does not arrive in step with the sockets,
    // so having received the text does not mean that the log line is there yet. The size counts
    // bytes, not letters.
    server.WaitForOutputSize(logged.size());
    EXPECT_EQ(server.Output(), logged);

    b.Close();
    // A departure also makes the server ask those who remain.
    ASSERT_TRUE(Receives(a, toA += "#N"));
    a.Send("#NAlpha");
    ASSERT_TRUE(Receives(a, toA += "#UAlpha;"));

    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_TRUE(a.WaitEnded());
    // Compared again after the end of the stream, so a message sent while stopping would show.
    EXPECT_EQ(a.Received(), toA);
    EXPECT_EQ(server.Output(), logged);
    // Stopping closes a without a disconnect event, so it gets no line.
    EXPECT_EQ(server.Errors(), ListeningLine(*port) +
                                   ConnectionLine(a.LocalEndpoint(), "connected", 1) +
                                   ConnectionLine(endpointB, "connected", 2) +
                                   ConnectionLine(endpointB, "disconnected", 1));
}

// Clients that each wait for the others' lists before they answer, as when
// events come one at a time. Tracks what every client must have received.
class QuietRoom {
  public:
    explicit QuietRoom(uint16_t port) : port_(port) {}

    // The vectors run in parallel, indexed by order of joining. The newcomer is added before the
    // poll because it gets the "#N" as well.
    testing::AssertionResult Join(const std::string& name) {
        peers_.push_back(std::make_unique<LoopbackClient>(port_));
        names_.push_back(name);
        expected_.emplace_back();
        return Poll();
    }
    // index is the place in the order of joining, also counting those who left, and must name a
    // client still present. The slot stays behind as null, so later indexes do not shift.
    testing::AssertionResult Leave(std::size_t index) {
        peers_[index]->Close();
        peers_[index].reset();
        return Poll();
    }
    // Each present client answers in turn, newest first; the list grows by
    // one name per answer.
    testing::AssertionResult AnswerInTurn() {
        // Testing before the decrement lets an unsigned index run down to 0 without wrapping.
        for (std::size_t i = peers_.size(); i-- > 0;) {
            if (!peers_[i])
                continue;
            peers_[i]->Send("#N" + names_[i]);
            listed_.push_back(names_[i]);
            // With delta, Bravo and alpha joined in that order, the answers come from alpha, Bravo
            // and delta, and the lists are "#Ualpha;", "#Ualpha;Bravo;" and
            // "#Ualpha;Bravo;delta;".
            std::stable_sort(listed_.begin(), listed_.end(), CaseBlind);
            std::string message = "#U";
            for (const std::string& name : listed_)
                message += name + ";";
            // Waiting for every client before the next one answers is what keeps the server's
            // events in a known order.
            if (auto result = EveryoneReceives(message); !result)
                return result;
        }
        return testing::AssertionSuccess();
    }

  private:
    // Puts Bravo between alpha and Charlie; comparing plain char values would sort both capitals
    // ahead of alpha.
    static bool CaseBlind(const std::string& left, const std::string& right) {
        return std::lexicographical_compare(
            left.begin(), left.end(), right.begin(), right.end(),
            [](char l, char r) { return std::tolower(l) < std::tolower(r); });
    }
    // Every join or departure voids the names collected so far, so the list is emptied together
    // with the new question.
    testing::AssertionResult Poll() {
        listed_.clear();
        return EveryoneReceives("#N");
    }
    testing::AssertionResult EveryoneReceives(const std::string& message) {
        for (std::size_t i = 0; i < peers_.size(); ++i) {
            if (!peers_[i])
                continue;
            // Extended even for the client that caused the message: the server sends to the sender
            // too.
            expected_[i] += message;
            if (auto result = Receives(*peers_[i], expected_[i]); !result)
                return result << " (client " << names_[i] << ")";
        }
        return testing::AssertionSuccess();
    }

    uint16_t port_;
    // A null entry is a client that has left.
    std::vector<std::unique_ptr<LoopbackClient>> peers_;
    std::vector<std::string> names_;
    // Everything each client should have received since it connected, not just the latest message.
    std::vector<std::string> expected_;
    // The names that have answered since the last "#N", sorted without regard to case.
    std::vector<std::string> listed_;
};

TEST(DaemonTest, QuietJoinsAndLeavesSendTheGrowingListsByteForByte) {
    ChildProcess server(Serverd({"--port", "0"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    QuietRoom room(*port);

    // Neither alphabetical nor uniform in case, so sorting by arrival or by char value would show.
    // The fifth round ends with "#Ualpha;Bravo;Charlie;delta;echo;".
    for (const char* name : {"delta", "Bravo", "alpha", "Charlie", "echo"}) {
        ASSERT_TRUE(room.Join(name));
        ASSERT_TRUE(room.AnswerInTurn());
    }
    // Bravo, the second to join; the round after it ends with "#Ualpha;Charlie;delta;echo;".
    ASSERT_TRUE(room.Leave(1));
    ASSERT_TRUE(room.AnswerInTurn());
    // Still echo, because Bravo's slot was kept.
    ASSERT_TRUE(room.Leave(4));
    ASSERT_TRUE(room.AnswerInTurn());
}

// A text cannot forge log lines or reach the operator's terminal as control
// sequences: one text, one line, control bytes written as \xHH.
TEST(DaemonTest, LogsEachChatTextOnOneEscapedLine) {
    ChildProcess server(Serverd({"--port", "0"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    LoopbackClient peer(*port);
    ASSERT_TRUE(Receives(peer, "#N"));

    const std::string forged = std::string("#Mhi\r\nparlan-serverd: forged\x1b[2J\\\x7f\tend");
    // The length is needed because a string built from the bare literal would stop at the NUL. It
    // is 2 for "#P", 6 for "before", 1 for the NUL, 5 for "after" and 1 for the newline.
    const std::string cut = std::string("#Pbefore\0after\n", 15);
    peer.Send(forged);
    // Clients get the text untouched; only the log is escaped.
    ASSERT_TRUE(Receives(peer, "#N" + forged));
    peer.Send(cut);
    ASSERT_TRUE(Receives(peer, "#N" + forged + cut));

    // CR, LF, ESC and DEL become \xHH and the backslash is doubled, so an escape cannot be
    // confused with typed text; the tab stays as it is. The second text is logged only up to its
    // NUL.
    const std::string logged = "hi\\x0d\\x0aparlan-serverd: forged\\x1b[2J\\\\\\x7f\tend\n"
                               "before\n";
    server.WaitForOutputSize(logged.size());
    EXPECT_EQ(server.Output(), logged);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// The parameter is the number of the signal that stops the daemon.
class StopSignalTest : public testing::TestWithParam<int> {};

// Stopping closes every connection and sends nothing more.
TEST_P(StopSignalTest, ClosesConnectionsAndExitsZero) {
    // The joined spelling of the option, which must work like "--port" "0".
    ChildProcess server(Serverd({"--port=0"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    LoopbackClient peer(*port);
    ASSERT_TRUE(Receives(peer, "#N"));
    peer.Send("#NZed");
    ASSERT_TRUE(Receives(peer, "#N#UZed;"));

    server.Signal(GetParam());

    EXPECT_EQ(server.WaitForExit(), 0);
    // Once the stream has ended nothing can follow, which makes the comparison below final.
    EXPECT_TRUE(peer.WaitEnded());
    EXPECT_EQ(peer.Received(), "#N#UZed;");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGTERM, SIGINT));

TEST(DaemonTest, PortHeldByAnotherSocketFailsWithTheBindError) {
    // Keeps the port taken until the end of the test, so the daemon cannot get it.
    HeldPort held;
    ChildProcess server(Serverd({"--port", std::to_string(held.Port())}));

    std::optional<int> status = server.WaitForExit();

    // An empty status means that no exit was seen; dereferencing it below would be undefined.
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(server.Errors().find("on API 'bind'"), std::string::npos) << server.Errors();
    const std::string hint =
        "parlan-serverd: cannot listen on 0.0.0.0:" + std::to_string(held.Port()) +
        "; choose another port with --port N or another address with "
        "--listen ADDRESS\n";
    // The hint must come last on stderr, after the bind error.
    EXPECT_TRUE(server.Errors().ends_with(hint)) << server.Errors();
    EXPECT_EQ(server.Errors().find("listening"), std::string::npos);
}

// A hang-up changes nothing: clients stay connected and served.
TEST(DaemonTest, SighupIsNotedAndIgnored) {
    ChildProcess server(Serverd({"--port", "0"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    LoopbackClient peer(*port);
    ASSERT_TRUE(Receives(peer, "#N"));

    server.Signal(SIGHUP);
    // Waiting for the notice makes sure that the text below is sent after the signal was handled.
    // SIGHUP ends a process by default, so an answer shows that it was caught.
    ASSERT_TRUE(server.WaitForError("parlan-serverd: SIGHUP ignored")) << server.Errors();
    peer.Send("#Mstill here");

    ASSERT_TRUE(Receives(peer, "#N#Mstill here"));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(DaemonTest, NoChatLogRelaysButPrintsNothing) {
    ChildProcess server(Serverd({"--port", "0", "--no-chat-log"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    LoopbackClient peer(*port);
    ASSERT_TRUE(Receives(peer, "#N"));
    peer.Send("#Msecret");
    ASSERT_TRUE(Receives(peer, "#N#Msecret"));

    // No output is nothing one can wait for, so stdout is judged only after the daemon has exited.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_EQ(server.Output(), "");
    // The option silences the chat log alone; the journal on stderr goes on.
    EXPECT_NE(server.Errors().find(" connected (1 connection)"), std::string::npos);
}

struct ListenCase {
    std::string listen;
    std::string shownAs;                // in the "listening on" line, before ":PORT"
    std::vector<std::string> reachable; // addresses a client connects through
    // Addresses through which connecting must throw.
    std::vector<std::string> refused;
};

// GoogleTest finds this by argument-dependent lookup and shows the address in its messages instead
// of the bytes of the struct.
void PrintTo(const ListenCase& c, std::ostream* os) {
    *os << c.listen;
}

class ListenTest : public testing::TestWithParam<ListenCase> {};

// The web page's port from its line on stderr, shown at the listen address.
uint16_t WaitWebPort(ChildProcess& server, const std::string& shownAs) {
    const std::string line = "parlan-serverd: web page on http://" + shownAs + ":";
    // 0 stands for a line that did not come, as it is never a port one can connect to.
    if (!server.WaitForError(line))
        return 0;
    // An offset, not a pointer: it stays right when more of stderr comes in.
    std::size_t start = server.Errors().find(line) + line.size();
    // The digits read so far must be followed by "/" and the end of the line, so a number cut off
    // midway is never returned.
    if (!server.WaitForError(line + std::to_string(std::atoi(server.Errors().c_str() + start)) +
                             "/\n"))
        return 0;
    return static_cast<uint16_t>(std::atoi(server.Errors().c_str() + start));
}

// The whole of 127/8 reaches loopback, so 127.0.0.2 tells binding one
// address from binding every one. The web page listens where the chat port does.
TEST_P(ListenTest, AcceptsOnlyThroughTheAddressGiven) {
    const ListenCase& c = GetParam();
    ChildProcess server(Serverd({"--port", "0", "--listen", c.listen, "--web", "0"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    EXPECT_NE(server.Errors().find("listening on " + c.shownAs + ":" + std::to_string(*port)),
              std::string::npos)
        << server.Errors();
    uint16_t webPort = WaitWebPort(server, c.shownAs);
    ASSERT_NE(webPort, 0) << server.Errors();
    for (const std::string& address : c.reachable)
        EXPECT_NO_THROW((LoopbackClient{address, webPort})) << "page through " << address;
    for (const std::string& address : c.refused)
        EXPECT_THROW((LoopbackClient{address, webPort}), std::runtime_error)
            << "page through " << address;

    // Each stays connected: a leaving peer makes the server ask the others for
    // their names again, which the next peer could see before its own question.
    std::list<LoopbackClient> peers;
    for (const std::string& address : c.reachable) {
        // The list builds the client in its node and never moves it, so the reference holds while
        // more are added.
        LoopbackClient& peer = peers.emplace_back(address, *port);
        // Earlier peers get another "#N" with each newcomer; only the newcomer's own bytes are
        // checked.
        EXPECT_TRUE(Receives(peer, "#N")) << address;
    }
    for (const std::string& address : c.refused)
        EXPECT_THROW((LoopbackClient{address, *port}), std::runtime_error) << address;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ListenTest,
    testing::Values(ListenCase{"0.0.0.0", "0.0.0.0", {"127.0.0.1", "127.0.0.2"}, {"::1"}},
                    ListenCase{"127.0.0.1", "127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "::1"}},
                    ListenCase{"::1", "[::1]", {"::1"}, {"127.0.0.1"}},
                    ListenCase{"::", "[::]", {"::1", "127.0.0.1", "127.0.0.2"}, {}}));

// A client reached through "::" is logged with its IPv4 address, not the
// mapped IPv6 form.
TEST(DaemonTest, DualStackLogsIpv4PeersAsIpv4) {
    ChildProcess server(Serverd({"--port", "0", "--listen", "::"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    LoopbackClient v4("127.0.0.1", *port);
    LoopbackClient v6("::1", *port);
    // Both lines are searched for as one string, so they must follow each other directly, in the
    // order of connecting.
    std::string lines = ConnectionLine(v4.LocalEndpoint(), "connected", 1) +
                        ConnectionLine(v6.LocalEndpoint(), "connected", 2);
    EXPECT_TRUE(server.WaitForError(lines)) << server.Errors();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(DaemonTest, WebOptionServesThePageBesideTheChatPort) {
    ChildProcess server(Serverd({"--port", "0", "--web", "0"}));
    ASSERT_TRUE(WaitListening(server));
    const std::string line = "parlan-serverd: web page on http://0.0.0.0:";
    ASSERT_TRUE(server.WaitForError(line)) << server.Errors();
    // Marks the end of the page's line, so the port's digits are complete. The listening line ends
    // in its port and cannot match.
    ASSERT_TRUE(server.WaitForError("/\n"));
    std::size_t start = server.Errors().find(line) + line.size();
    int port = std::atoi(server.Errors().c_str() + start);
    ASSERT_GT(port, 0);

    LoopbackClient browser(static_cast<uint16_t>(port));
    browser.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // 12 bytes are just "HTTP/1.1 200". If fewer arrive, substr returns those and the comparison
    // fails.
    browser.WaitReceived(12);
    EXPECT_EQ(browser.Received().substr(0, 12), "HTTP/1.1 200");

    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// A browser's WebSocket is one more connection in the journal, counted with
// the chat connections.
TEST(DaemonTest, JournalsBrowserConnectionsBesideChatOnes) {
    ChildProcess server(Serverd({"--port", "0", "--web", "0"}));
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    uint16_t webPort = WaitWebPort(server, "0.0.0.0");
    ASSERT_NE(webPort, 0) << server.Errors();

    LoopbackClient chat(*port);
    // The chat connection must be counted before the browser comes, or the expected 2 would not be
    // certain.
    ASSERT_TRUE(server.WaitForError(ConnectionLine(chat.LocalEndpoint(), "connected", 1)));
    LoopbackClient browser(webPort);
    // Host and Origin name the same address and port, as from a page this server delivered itself.
    std::string host = "127.0.0.1:" + std::to_string(webPort);
    browser.Send(
        "GET /chat HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_TRUE(server.WaitForError(ConnectionLine(browser.LocalEndpoint(), "connected", 2)))
        << server.Errors();
    std::string endpoint = browser.LocalEndpoint();
    browser.Close();
    EXPECT_TRUE(server.WaitForError(ConnectionLine(endpoint, "disconnected", 1)))
        << server.Errors();
    // A page that was only fetched was never a connection.
    LoopbackClient fetch(webPort);
    fetch.Send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    // The answer shows that the request was served before the client closes.
    ASSERT_TRUE(fetch.WaitReceived(12));
    std::string fetchEndpoint = fetch.LocalEndpoint();
    fetch.Close();
    std::string chatEndpoint = chat.LocalEndpoint();
    chat.Close();
    // 0 is reached only if the browser was taken off the count and the fetch was never added.
    EXPECT_TRUE(server.WaitForError(ConnectionLine(chatEndpoint, "disconnected", 0)))
        << server.Errors();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
    // Checked after the exit, when no further line can appear.
    EXPECT_EQ(server.Errors().find(fetchEndpoint), std::string::npos) << server.Errors();
}

TEST(DaemonTest, WebPortHeldByAnotherSocketFailsWithTheBindError) {
    HeldPort held;
    // The chat port is free to bind; only the page's port is taken, yet the whole daemon must give
    // up with status 1.
    ChildProcess server(Serverd({"--port", "0", "--web", std::to_string(held.Port())}));
    EXPECT_EQ(server.WaitForExit(), 1);
    EXPECT_NE(server.Errors().find("on API 'bind'"), std::string::npos) << server.Errors();
    EXPECT_EQ(server.Errors().find("web page on"), std::string::npos);
    EXPECT_NE(server.Errors().find("choose another port with --web N"), std::string::npos);
    // The hint is the one for the page, not the one a taken chat port gets.
    EXPECT_EQ(server.Errors().find("--listen ADDRESS"), std::string::npos);
}

// Without --port the port comes from set.ini beside the executable.
TEST(DaemonTest, ListensWhereSetIniBesideItSays) {
    TempDir dir;
    std::filesystem::path program = dir.Path() / "parlan-serverd";
    // set.ini is looked for beside the executable, so a copy in a folder of its own keeps the
    // build folder out of it.
    std::filesystem::copy_file(kServer, program);
    // The file needs a real number here, since the test must show that this very port is used.
    uint16_t wanted = FreePort();
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the daemon starts.
    std::ofstream(dir.Path() / "set.ini") << "[Set]\nPort=" << wanted << "\n";

    {
        // Started without arguments and not through Serverd. The default history then lies in the
        // temporary folder, where no other test writes.
        ChildProcess server({program.string()});
        EXPECT_EQ(WaitListening(server), wanted) << server.Errors();
        LoopbackClient peer(wanted);
        EXPECT_TRUE(Receives(peer, "#N"));
        server.Signal(SIGTERM);
        EXPECT_EQ(server.WaitForExit(), 0);
    }
}

// The whole argument table runs in-process (tests/daemon); here, that the
// program prints the answers where they belong and exits with their status.
class ArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, AnswersWithoutListening) {
    const ArgumentsCase& c = GetParam();
    // As typed: it answers before any history is opened.
    std::vector<std::string> command{kServer};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess server(command);

    EXPECT_EQ(server.WaitForExit(), c.status);
    const std::string& text = c.onStdout ? server.Output() : server.Errors();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // Answering must not open the port, even for a moment.
    EXPECT_EQ(server.Errors().find("listening"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentsTest,
    testing::Values(ArgumentsCase{{"--help"}, 0, true, "Usage: parlan-serverd [--port N]"},
                    ArgumentsCase{
                        {"--version"}, 0, true, "parlan-serverd (Tobel Parlan 1.0) 1.0.0.0"},
                    ArgumentsCase{{"--bogus"}, 2, false, "unknown argument '--bogus'"}));

} // namespace
} // namespace test
