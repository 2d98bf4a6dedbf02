/*
 * Checks what a connection receives when the kernel cannot take everything at once, and what
 * happens when a send fails or a queue grows too long. Most tests build the expected byte stream
 * alongside the sends and compare it whole, so a lost, doubled or reordered piece shows. Slow
 * readers ask for a small receive buffer and are not read until ReceiveAll, which moves the server
 * and the client forward together. Sends are made both outside and inside handlers, because those
 * inside go out only once the handler returns.
 */
#include "tests/net/ServerSendFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace test {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;

TEST_F(ServerSendTest, SlowReaderGetsItsStreamIntactWhenItResumes) {
    auto client = Connect(4096);
    std::string expected;
    std::size_t mostQueued = 0;
    for (int i = 0; i < 300; ++i) {
        std::string message = Numbered(i, 1000 + (i * 977) % 20000);
        // Has to come before the send, which moves the text away.
        expected += message;
        server.Client(0).SendText(Shared(std::move(message)));
        // No events are processed in this loop, so nothing the client does can hide that the queue
        // was used.
        mostQueued = std::max(mostQueued, server.Client(0).QueuedBytes());
    }
    ASSERT_GT(mostQueued, 0u) << "the kernel took everything; the queue was never used";
    ASSERT_TRUE(ReceiveAll(*client, expected.size()));
    EXPECT_TRUE(client->Received() == expected) << "stream differs from what was sent";
    EXPECT_EQ(server.Client(0).QueuedBytes(), 0u);
    EXPECT_THAT(log, ElementsAre("connect 0"));
}

// A sender's own copy must not wait for its delayed ACK behind Nagle.
TEST_F(ServerSendTest, AcceptedConnectionsSendWithoutNagle) {
    auto client = Connect();
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    // Asked of the accepted socket itself, since the server's side is the one that sends.
    ASSERT_EQ(getsockopt(server.Client(0).Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
}

// Sent from a handler, so that on the io_uring path the first message is on
// its way while the others wait in the queue behind it.
TEST_F(ServerSendTest, SlowReaderGetsOnlyTheNewestOfTheListsWaitingForIt) {
    auto slow = Connect(4096);
    auto trigger = Connect();
    std::string expected;
    server.OnClientRead = [&](net::ClientSocket& socket) {
        socket.ReceiveText();
        net::ClientSocket& target = server.Client(0);
        // Stops at the first text that has to wait, so that the short ones below join a queue
        // instead of going straight out.
        for (int i = 0; i < 200 && target.QueuedBytes() == 0; ++i) {
            expected += Numbered(i, 65536);
            target.SendText(Shared(Numbered(i, 65536)));
        }
        using relay::TextKind;
        // A newer list takes the place of the one waiting, not a place at the end. "#Uold;" is
        // first in line, "#Unewer;" replaces it there and "#Unewest;" replaces that, so the last
        // list arrives ahead of "#Mone". The other kinds keep their order.
        target.SendText("#Uold;", TextKind::UserList);
        target.SendText("#Mone", TextKind::ChatText);
        target.SendText("#Unewer;", TextKind::UserList);
        target.SendText("#N", TextKind::NamePoll);
        target.SendText("#Unewest;", TextKind::UserList);
        target.SendText("#Mtwo", TextKind::ChatText);
        expected += "#Unewest;#Mone#N#Mtwo";
    };
    trigger->Send("go");

    ASSERT_TRUE(ReceiveAll(*slow, expected.size()));
    EXPECT_TRUE(slow->Received() == expected) << "stream differs from the newest list's";
    EXPECT_FALSE(slow->Ended());
}

// A client that never reads cannot hold the server's memory hostage: past
// the bound it is closed like a failed send, and the others keep receiving.
TEST_F(ServerSendTest, QueuePastTheBoundClosesOnlyThatConnection) {
    auto slow = Connect(4096);
    auto fast = Connect();
    const std::size_t kMessage = 1u << 20;
    int round = 0;
    server.OnClientRead = [&](net::ClientSocket& socket) {
        socket.ReceiveText();
        Broadcast(Shared(Numbered(round, kMessage)));
    };
    std::string expected;
    // The round number is raised before "go" is sent, so the handler broadcasts the text just
    // added to `expected`. Waiting for the fast reader keeps it to one broadcast a round.
    auto playRound = [&] {
        ++round;
        expected += Numbered(round, kMessage);
        fast->Send("go");
        return ReceiveAll(*fast, expected.size());
    };
    // The third entry is the slow reader's disconnect; 60 rounds bound the wait if it does not
    // come. The two rounds after it show that the fast reader is still served.
    while (log.size() < 3 && round < 60)
        ASSERT_TRUE(playRound());
    ASSERT_TRUE(playRound());
    ASSERT_TRUE(playRound());

    EXPECT_THAT(log, ElementsAre("connect 0", "connect 1", "disconnect 0",
                                 "error " + net::SocketErrorText(ENOBUFS, "send")));
    // Guards against closing too early: more than the bound must have been sent in all.
    EXPECT_GT(static_cast<std::size_t>(round) * kMessage, net::Limits{}.maxQueuedPerConnection);
    // Counted at its own bound, not the total's, though the error reads the same.
    const net::Counters& counts = server.Counts();
    EXPECT_EQ(counts.ClosedBy(net::ConnectionKind::Chat, net::CloseReason::QueueBound), 1u);
    EXPECT_EQ(counts.ClosedBy(net::ConnectionKind::Chat, net::CloseReason::TotalBound), 0u);
    // The peak lies above the bound because the text that crosses it is counted before the
    // connection is closed.
    EXPECT_GT(server.Budget().Peak(), net::Limits{}.maxQueuedPerConnection);
    EXPECT_FALSE(fast->Ended());
    EXPECT_TRUE(fast->Received() == expected) << "the fast reader's stream differs";

    // The slow reader cannot reach this size, so the wait ends when its connection does. What it
    // got may stop in the middle of a message, but must match the stream up to there.
    ASSERT_TRUE(ReceiveAll(*slow, expected.size()));
    EXPECT_TRUE(slow->Ended());
    EXPECT_LT(slow->Received().size(), expected.size());
    EXPECT_TRUE(expected.starts_with(slow->Received())) << "the slow reader got a damaged prefix";
}

// A failed send raises nothing inside the broadcast: the others all get the
// message, then comes the one disconnect, then the one error.
class FailedSendTest : public ServerSendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedSendTest, BroadcastReachesEveryoneThenOneDisconnectThenOneError) {
    const bool insideHandler = GetParam();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(Connect());
    // Broadcasting from the disconnect handler gives the survivors a "#N" and must not cause a
    // second disconnect.
    server.OnClientDisconnect = [&](net::ClientSocket& socket) {
        Note("disconnect", socket);
        Broadcast(Shared("#N"));
    };
    std::vector<bool> connectedAfterSend;
    auto resetThenBroadcast = [&] {
        clients[1]->Reset();
        // The send fails only once the reset has reached the server's socket; before that the
        // kernel would still accept the bytes.
        ASSERT_TRUE(WaitForReset(server.Client(1)));
        // Unlike Broadcast, this sends without asking Connected first, so the reset connection is
        // really tried. All four stay listed until its disconnect is raised.
        for (int i = 0; i < server.ActiveConnections(); ++i) {
            server.Connections(i).SendText(Shared("#Mhello"));
            connectedAfterSend.push_back(server.Connections(i).Connected());
        }
        log.push_back("broadcast done");
    };
    if (insideHandler) {
        server.OnClientRead = [&](net::ClientSocket& socket) {
            socket.ReceiveText();
            resetThenBroadcast();
        };
        clients[0]->Send("go");
    } else {
        resetThenBroadcast();
        pollfd ready{server.EventHandle(), POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 0), 1) << "the deferred work did not wake the event handle";
    }
    ASSERT_TRUE(ProcessUntilLogged(7));
    // Extra turns give a repeated disconnect or error the chance to appear as an eighth entry.
    for (int i = 0; i < 10; ++i)
        server.ProcessEvents();

    // A send batched inside a handler learns of the failure when the handler is over.
    ASSERT_EQ(connectedAfterSend.size(), 4u);
    if (!insideHandler) {
        EXPECT_FALSE(connectedAfterSend[1]);
    }
    for (int i : {0, 2, 3})
        EXPECT_TRUE(connectedAfterSend[i]) << "client " << i;
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[4], "broadcast done");
    EXPECT_EQ(log[5], "disconnect 1");
    // Linux reports a reset once as ECONNRESET and later sends as EPIPE, so either may be seen.
    EXPECT_THAT(log[6], AnyOf("error " + net::SocketErrorText(ECONNRESET, "send"),
                              "error " + net::SocketErrorText(EPIPE, "send")));
    // Nine bytes are the 7 of "#Mhello" and the 2 of "#N".
    for (int i : {0, 2, 3})
        ASSERT_TRUE(ReceiveAll(*clients[i], 9)) << "client " << i;
    for (int i : {0, 2, 3})
        EXPECT_EQ(clients[i]->Received(), "#Mhello#N") << "client " << i;
    EXPECT_EQ(server.ActiveConnections(), 3);
}

INSTANTIATE_TEST_SUITE_P(InsideAndOutsideAHandler, FailedSendTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Inside" : "Outside"; });

} // namespace
} // namespace test
