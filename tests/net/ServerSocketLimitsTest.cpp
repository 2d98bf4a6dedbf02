// What one client may cost: the memory of its queue, its share of all
// queues, and the pace at which it is read.
#include "tests/net/ServerSendFixture.h"

#include <gmock/gmock.h>

#include <malloc.h>

namespace test {
namespace {

using ::testing::ElementsAre;

// Sends to one connection until the kernel holds all it will and the rest
// waits in the server's queue.
void FillKernel(net::ClientSocket& client) {
    const net::SharedText filler = Shared(std::string(4096, 'k'));
    for (int i = 0; i < 100000 && client.QueuedBytes() == 0; ++i)
        client.SendText(filler);
}

#if !defined(__SANITIZE_ADDRESS__)
// The queue's cost is what it takes from the heap, for texts of every size:
// a bound on the cost is a bound on memory.
class QueueMemoryTest : public ServerSendTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(QueueMemoryTest, CostCoversTheHeapItTakes) {
    const std::size_t size = GetParam();
    auto client = Connect(4096);
    net::ClientSocket& socket = server.Client(0);
    FillKernel(socket);
    ASSERT_GT(socket.QueuedBytes(), 0u);
    std::size_t costBefore = socket.QueueCost();
    std::size_t heapBefore = mallinfo2().uordblks;
    // A fresh message each time, as the relay makes them.
    while (socket.QueueCost() - costBefore < (4u << 20))
        socket.SendText(Shared(Numbered(1, size)));
    std::size_t heap = mallinfo2().uordblks - heapBefore;
    std::size_t cost = socket.QueueCost() - costBefore;
    EXPECT_LE(heap, cost + cost / 10 + (64u << 10)) << "heap " << heap << " for a counted " << cost;
    EXPECT_TRUE(socket.Connected());
}

INSTANTIATE_TEST_SUITE_P(TextSizes, QueueMemoryTest,
                         testing::Values(2, 40, 1000, 4096, 4097, 20000, 256 * 1024));
#endif

TEST_F(ServerSendTest, PastTheTotalBoundTheLargestQueueIsClosedFirst) {
    server.SetLimits({.maxQueuedPerConnection = 8u << 20, .maxQueued = 1u << 20});
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(Connect(4096));
    auto reader = Connect();
    for (int i = 0; i < 3; ++i)
        FillKernel(server.Client(i));
    // Client 1 is furthest behind.
    for (int i = 0; i < 100; ++i)
        server.Client(1).SendText(Shared(Numbered(i, 3000)));

    std::string expected;
    auto anyClosed = [&] {
        return !server.Client(0).Connected() || !server.Client(1).Connected() ||
               !server.Client(2).Connected();
    };
    for (int round = 0; round < 1000 && !anyClosed(); ++round) {
        std::string text = Numbered(round, 2000);
        expected += text;
        Broadcast(Shared(text));
        EXPECT_LE(server.QueuedMemory(), 1u << 20);
        reader->Poll();
    }
    ASSERT_TRUE(ProcessUntilLogged(6));
    EXPECT_THAT(log, ElementsAre("connect 0", "connect 1", "connect 2", "connect 3", "disconnect 1",
                                 "error " + net::SocketErrorText(ENOBUFS, "send")))
        << "only the largest is closed, reported as at its own bound";
    EXPECT_TRUE(server.Client(0).Connected());
    EXPECT_TRUE(server.Client(2).Connected());
    const net::Counters& counts = server.Counts();
    EXPECT_EQ(counts.ClosedBy(net::ConnectionKind::Chat, net::CloseReason::TotalBound), 1u);
    EXPECT_EQ(counts.ClosedBy(net::ConnectionKind::Chat, net::CloseReason::QueueBound), 0u);
    EXPECT_LE(server.Budget().Peak(), (1u << 20) + (64u << 10)) << "the peak stays near the bound";
    ASSERT_TRUE(ReceiveAll(*reader, expected.size()));
    EXPECT_TRUE(reader->Received() == expected) << "the reader's stream differs";
}

// Past its burst a client is read at the limit's pace: every text arrives,
// in order, and nobody is closed or told anything.
class FloodPaceTest : public ServerSendTest, public testing::WithParamInterface<bool> {};

TEST_P(FloodPaceTest, TextsPastTheBurstWaitAndAllArrive) {
    const bool limited = GetParam();
    server.SetLimits({.floodLimit = limited});
    auto client = Connect();
    constexpr int kTexts = 260;
    bool throttled = false;
    std::string expected;
    for (int i = 0; i < kTexts; ++i) {
        std::string text = "#M" + std::to_string(i) + ";";
        expected += text;
        client->Send(text);
        // One receive each: the next text goes only once this one was read.
        ASSERT_TRUE(ProcessUntil(server,
                                 [&] {
                                     throttled = throttled || server.Client(0).Throttled();
                                     return log.size() == static_cast<std::size_t>(i) + 2;
                                 }))
            << "text " << i;
    }
    std::string read;
    for (std::size_t i = 1; i < log.size(); ++i) {
        ASSERT_TRUE(log[i].starts_with("read 0 ")) << log[i];
        read += log[i].substr(7);
    }
    EXPECT_EQ(read, expected);
    EXPECT_EQ(throttled, limited);
    EXPECT_EQ(server.Counts().floodPauses > 0, limited);
}

INSTANTIATE_TEST_SUITE_P(LimitOnAndOff, FloodPaceTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

} // namespace
} // namespace test
