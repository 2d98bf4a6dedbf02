/*
 * Runs a listener and loopback clients in one process and checks which events come out, in what
 * order and how often. The fixture's handlers write to one log, where Connect leaves a connect
 * entry first, so the counts passed to ProcessUntilLogged include it. A test that replaces a
 * handler gets no entry for that event unless its own handler writes one. Further ProcessEvents
 * calls after the expected entries let a repeated event show itself.
 */
#include "tests/net/ServerSocketFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(ServerSocketTest, EventHandleTurnsReadableWhenAClientConnects) {
    pollfd ready{server.EventHandle(), POLLIN, 0};
    // With no wait, this shows that an idle listener leaves the handle quiet, so what makes the
    // next poll return 1 is the new connection.
    ASSERT_EQ(poll(&ready, 1, 0), 0);
    LoopbackClient client(port);
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    server.ProcessEvents();
    EXPECT_THAT(log, ElementsAre("connect 0"));
    EXPECT_TRUE(server.Client(0).Connected());
}

TEST_F(ServerSocketTest, ConnectThenReadThenOneDisconnect) {
    auto client = Connect();
    client->Send("#Nann");
    ASSERT_TRUE(ProcessUntilLogged(2));
    client->Close();
    ASSERT_TRUE(ProcessUntilLogged(3));
    for (int i = 0; i < 5; ++i)
        server.ProcessEvents();
    EXPECT_THAT(log, ElementsAre("connect 0", "read 0 #Nann", "disconnect 0"));
    EXPECT_EQ(server.ActiveConnections(), 0);
}

TEST_F(ServerSocketTest, DataSentJustBeforeClosingIsReadBeforeTheDisconnect) {
    // Built directly rather than through Connect, which would run events, so the connection, its
    // data and its end can all be waiting at the first ProcessEvents call.
    LoopbackClient client(port);
    client.Send("last words");
    client.Close();
    ASSERT_TRUE(ProcessUntilLogged(3));
    EXPECT_THAT(log, ElementsAre("connect 0", "read 0 last words", "disconnect 0"));
}

TEST_F(ServerSocketTest, ConnectionsAreListedInAcceptOrder) {
    auto first = Connect();
    auto second = Connect();
    auto third = Connect();
    ASSERT_EQ(server.ActiveConnections(), 3);
    // The clients send in another order than they were accepted, yet the index in each entry must
    // name the accept position. The reads may be reported in any order.
    third->Send("c");
    first->Send("a");
    second->Send("b");
    ASSERT_TRUE(ProcessUntilLogged(6));
    EXPECT_THAT(std::vector<std::string>(log.begin() + 3, log.end()),
                ::testing::UnorderedElementsAre("read 0 a", "read 1 b", "read 2 c"));
}

// While its handler runs, the departing connection is still listed but no
// longer connected; it leaves the list once the batch is over, order kept.
TEST_F(ServerSocketTest, DepartingConnectionStaysListedDuringItsDisconnect) {
    auto first = Connect();
    auto second = Connect();
    auto third = Connect();
    std::vector<bool> connectedDuringDisconnect;
    int listedDuringDisconnect = 0;
    server.OnClientDisconnect = [&](net::ClientSocket& client) {
        listedDuringDisconnect = server.ActiveConnections();
        for (int i = 0; i < server.ActiveConnections(); ++i)
            connectedDuringDisconnect.push_back(server.Connections(i).Connected());
        EXPECT_EQ(&client, &server.Client(1));
    };
    second->Close();
    ASSERT_TRUE(ProcessUntil(server, [&] { return server.ActiveConnections() == 2; }));
    EXPECT_EQ(listedDuringDisconnect, 3);
    EXPECT_THAT(connectedDuringDisconnect, ElementsAre(true, false, true));

    third->Send("still here");
    // The replaced handler logs no disconnect, so three connects and this read make four entries.
    // The third client has moved from index 2 to 1.
    ASSERT_TRUE(ProcessUntilLogged(4));
    EXPECT_EQ(log.back(), "read 1 still here");
}

TEST_F(ServerSocketTest, ReceiveTakesEveryWaitingByteInOneCall) {
    auto client = Connect();
    std::vector<std::string> texts;
    server.OnClientRead = [&](net::ClientSocket& socket) {
        texts.push_back(socket.ReceiveText());
        texts.push_back(socket.ReceiveText());
    };
    // The length is given because the bytes include a NUL: without it the string would stop after
    // #M instead of holding all 8 bytes.
    const std::string binary("#M\0zero\xff", 8);
    client->Send("#Mone ");
    client->Send(binary);
    // Both sends are waiting before the listener looks at them.
    pollfd ready{server.EventHandle(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    ASSERT_TRUE(ProcessUntil(server, [&] { return !texts.empty(); }));
    EXPECT_THAT(texts, ElementsAre("#Mone " + binary, ""));
}

TEST_F(ServerSocketTest, AFloodIsTakenInBoundedReadsWithNothingLost) {
    auto client = Connect();
    // Room for the whole flood on the server's side, so it all waits at once.
    int room = 4 << 20;
    int fd = server.Client(0).Handle();
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    std::string flood(3 * net::ClientSocket::kMaxReceive, 'x');
    // Every 997th byte gets a letter that depends on its position (0 gives a, 997 gives j, 1994
    // gives s), so that lost or swapped pieces show in the comparison.
    for (std::size_t i = 0; i < flood.size(); i += 997)
        flood[i] = static_cast<char>('a' + i % 26);
    std::thread sender([&] { client->Send(flood); });
    int waiting = 0;
    // Waits up to 500 times 10 ms for the whole flood to sit unread in the kernel. poll without
    // descriptors is just a sleep, and no events are processed here, so nothing is taken early.
    for (int tries = 0; tries < 500 && waiting < static_cast<int>(flood.size()); ++tries) {
        poll(nullptr, 0, 10);
        ioctl(fd, FIONREAD, &waiting);
    }
    sender.join();

    std::vector<std::size_t> reads;
    std::string received;
    server.OnClientRead = [&](net::ClientSocket& socket) {
        std::string text = socket.ReceiveText();
        reads.push_back(text.size());
        received += text;
    };
    ASSERT_TRUE(ProcessUntil(server, [&] { return received.size() >= flood.size(); }));
    EXPECT_EQ(received, flood);
    ASSERT_FALSE(reads.empty());
    // Equality checks both sides of the bound: some read was filled to kMaxReceive and none went
    // past it.
    EXPECT_EQ(*std::max_element(reads.begin(), reads.end()), net::ClientSocket::kMaxReceive);
}

TEST_F(ServerSocketTest, ReceiveOnAClosedConnectionIsEmpty) {
    auto client = Connect();
    net::ClientSocket* departed = nullptr;
    // A starting value that is not empty tells a ReceiveText that returned nothing from one that
    // was never called.
    std::string afterClose = "unset";
    server.OnClientDisconnect = [&](net::ClientSocket& socket) {
        departed = &socket;
        afterClose = socket.ReceiveText();
    };
    client->Close();
    ASSERT_TRUE(ProcessUntil(server, [&] { return departed != nullptr; }));
    EXPECT_EQ(afterClose, "");
}

// Level-triggered readiness would report unread data again and again; a read
// event that was not answered is not repeated until someone receives.
TEST_F(ServerSocketTest, UnansweredReadEventIsNotRepeated) {
    auto client = Connect();
    int reads = 0;
    server.OnClientRead = [&](net::ClientSocket&) { ++reads; };
    client->Send("ignored");
    ASSERT_TRUE(ProcessUntil(server, [&] { return reads == 1; }));
    for (int i = 0; i < 20; ++i)
        server.ProcessEvents();
    // The unread bytes must not keep the handle readable either, or a loop waiting on it would
    // wake again at once.
    pollfd ready{server.EventHandle(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);
    EXPECT_EQ(reads, 1);

    EXPECT_EQ(server.Client(0).ReceiveText(), "ignored");
    client->Send("more");
    ASSERT_TRUE(ProcessUntil(server, [&] { return reads == 2; }));
}

TEST_F(ServerSocketTest, ResetPeerIsReportedOnceAndDisconnectedOnce) {
    auto client = Connect();
    auto other = Connect();
    // Like the relay: every disconnect polls every listed connection.
    server.OnClientDisconnect = [&](net::ClientSocket& socket) {
        // The sends below also go to the closed connection itself, which is still listed here;
        // they must add neither a second disconnect nor a second error.
        Note("disconnect", socket);
        for (int i = 0; i < server.ActiveConnections(); ++i)
            server.Connections(i).SendText(std::make_shared<const std::string>("#N"));
    };
    client->Reset();
    ASSERT_TRUE(ProcessUntilLogged(4));
    for (int i = 0; i < 10; ++i)
        server.ProcessEvents();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], "disconnect 0");
    EXPECT_EQ(log[3], "error " + net::AsyncSocketErrorText(ECONNRESET));
    EXPECT_EQ(server.ActiveConnections(), 1);
    ASSERT_TRUE(ProcessUntil(server, [&] {
        other->Poll();
        return other->Received() == "#N";
    }));
}

TEST_F(ServerSocketTest, HandlerExceptionsAreReportedAndTheBatchGoesOn) {
    server.OnClientConnect = [&](net::ClientSocket& socket) {
        Note("connect", socket);
        // The exception's text reaches OnError. The connection stays listed all the same, which is
        // why the second client gets index 1.
        throw std::runtime_error("handler failed");
    };
    LoopbackClient first(port);
    LoopbackClient second(port);
    ASSERT_TRUE(ProcessUntilLogged(4));
    EXPECT_THAT(
        log, ElementsAre("connect 0", "error handler failed", "connect 1", "error handler failed"));
}

// A handler that runs a nested event loop (a modal window) must not get a
// second event delivered inside itself.
TEST_F(ServerSocketTest, ProcessEventsInsideAHandlerDoesNothing) {
    auto first = Connect();
    auto second = Connect();
    int depth = 0;
    int deepest = 0;
    server.OnClientRead = [&](net::ClientSocket& socket) {
        ++depth;
        deepest = std::max(deepest, depth);
        Note("read", socket, " " + socket.ReceiveText());
        // If this delivered the other client's read, depth would reach 2. The event it leaves
        // alone must still arrive later, so both reads are expected.
        server.ProcessEvents();
        --depth;
    };
    first->Send("a");
    second->Send("b");
    ASSERT_TRUE(ProcessUntilLogged(4));
    EXPECT_EQ(deepest, 1);
    EXPECT_THAT(std::vector<std::string>(log.begin() + 2, log.end()),
                ::testing::UnorderedElementsAre("read 0 a", "read 1 b"));
}

TEST(SocketErrorTextTest, FillsTheSystemTextNumberAndCall) {
    // The number is spelled out as Linux defines it: EADDRINUSE is 98. The asynchronous text names
    // no call.
    EXPECT_EQ(net::SocketErrorText(EADDRINUSE, "bind"),
              "Windows socket error: Address already in use (98), on API 'bind'");
    EXPECT_EQ(net::AsyncSocketErrorText(104), "Asynchronous socket error 104");
}

} // namespace
} // namespace test
