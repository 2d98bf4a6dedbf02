// Sends asked for inside a handler go out together once it returns (batched
// through io_uring unless PARLAN_NO_URING=1); ctest runs these both ways.
#include "net/OpenFileLimit.h"
#include "net/SendBatch.h"
#include "tests/net/ServerSendFixture.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <vector>

namespace test {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;

// More than a loopback socket takes at once, even with its send buffer grown.
constexpr std::size_t kBig = 4u << 20;

struct OrderCase {
    const char* name;
    // Sent to the slow reader alone before the handler runs.
    std::vector<std::size_t> before;
    // Sent to every connection from one handler.
    std::vector<std::size_t> inside;
    // The slow reader's socket is full when the handler has returned.
    bool backsUp;
};

void PrintTo(const OrderCase& param, std::ostream* out) {
    *out << param.name;
}

class BatchOrderTest : public ServerSendTest, public ::testing::WithParamInterface<OrderCase> {};

// One connection gets several messages from one handler ("#N" then "#U"
// is the usual pair): each arrives once, whole, in the order sent, whether
// the socket takes all, part or none of the first.
TEST_P(BatchOrderTest, EveryConnectionGetsItsMessagesInOrder) {
    const OrderCase& param = GetParam();
    auto slow = Connect(4096);
    auto fast = Connect();
    std::string slowExpected;
    std::string fastExpected;
    int number = 0;
    for (std::size_t size : param.before) {
        std::string message = Numbered(++number, size);
        slowExpected += message;
        server.Client(0).SendText(Shared(std::move(message)));
    }
    std::vector<std::string> inside;
    for (std::size_t size : param.inside)
        inside.push_back(Numbered(++number, size));
    server.OnClientRead = [&](net::ClientSocket& socket) {
        Note("read", socket, " " + socket.ReceiveText());
        for (const std::string& message : inside)
            Broadcast(Shared(message));
    };
    for (const std::string& message : inside) {
        slowExpected += message;
        fastExpected += message;
    }

    fast->Send("go");
    ASSERT_TRUE(ProcessUntilLogged(3));
    EXPECT_EQ(server.Client(0).QueuedBytes() > 0, param.backsUp);
    ASSERT_TRUE(ReceiveAll(*fast, fastExpected.size()));
    ASSERT_TRUE(ReceiveAll(*slow, slowExpected.size()));
    EXPECT_TRUE(fast->Received() == fastExpected) << "the fast reader's stream differs";
    EXPECT_TRUE(slow->Received() == slowExpected) << "the slow reader's stream differs";
    EXPECT_THAT(log, ElementsAre("connect 0", "connect 1", "read 1 go"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchOrderTest,
    ::testing::Values(OrderCase{"AllFit", {}, {2, 40, 300}, false},
                      OrderCase{"FirstTakenInPart", {}, {kBig, 2, 40}, true},
                      OrderCase{"QueueAlreadyWaiting", {kBig}, {2, 40}, true},
                      OrderCase{"ManyBehindAFullSocket", {}, {300000, 7, 7, 7, kBig, 7, 7}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// More connections than one submission holds: the results of the later
// chunk reach their own connections, failures included.
TEST_F(ServerSendTest, BroadcastBeyondOneSubmissionReachesEveryConnection) {
    constexpr int kClients = 2100;
    constexpr int kEarly = 5;
    constexpr int kLate = 2080;
    if (net::RaiseOpenFileLimit() < 2 * kClients + 100)
        GTEST_SKIP() << "the open-file limit is too low for " << kClients << " connections";
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(Connect());
    ASSERT_EQ(server.ActiveConnections(), kClients);
    log.clear();
    const std::string message = "#M" + Numbered(7, 200);
    server.OnClientRead = [&](net::ClientSocket& socket) {
        Note("read", socket, " " + socket.ReceiveText());
        for (int i : {kEarly, kLate}) {
            clients[i]->Reset();
            ASSERT_TRUE(WaitForReset(server.Client(i))) << "client " << i;
        }
        Broadcast(Shared(message));
    };
    clients[0]->Send("go");
    ASSERT_TRUE(ProcessUntilLogged(5));

    auto sendError = AnyOf("error " + net::SocketErrorText(ECONNRESET, "send"),
                           "error " + net::SocketErrorText(EPIPE, "send"));
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "read 0 go");
    EXPECT_EQ(log[1], "disconnect " + std::to_string(kEarly));
    EXPECT_THAT(log[2], sendError);
    EXPECT_EQ(log[3], "disconnect " + std::to_string(kLate));
    EXPECT_THAT(log[4], sendError);
    int wrong = 0;
    for (int i = 0; i < kClients; ++i) {
        if (i == kEarly || i == kLate)
            continue;
        if (!ReceiveAll(*clients[i], message.size()) || clients[i]->Received() != message)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "connections without exactly the message";
    EXPECT_EQ(server.ActiveConnections(), kClients - 2);
}

// Stop from a handler that has just sent: whatever the batch held belongs
// to closed connections and must not be touched.
TEST_F(ServerSendTest, CloseRightAfterSendingInsideAHandler) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(Connect());
    const std::string message = "#M" + Numbered(3, 5000);
    server.OnClientRead = [&](net::ClientSocket& socket) {
        Note("read", socket, " " + socket.ReceiveText());
        Broadcast(Shared(message));
        server.Close();
    };
    clients[1]->Send("stop");
    ASSERT_TRUE(ProcessUntilLogged(4));
    for (int i = 0; i < 5; ++i)
        server.ProcessEvents();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ActiveConnections(), 0);
    for (auto& client : clients) {
        ASSERT_TRUE(ReceiveAll(*client, message.size() + 1));
        EXPECT_TRUE(client->Ended());
        EXPECT_THAT(client->Received(), AnyOf("", message));
    }
}

class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The second ctest run of this suite relies on it.
TEST(SendBatchTest, PlainSendsWhenAskedByTheEnvironment) {
    ScopedEnvironment plain("PARLAN_NO_URING", "1");
    EXPECT_EQ(net::SendBatch::Create(), nullptr);
}

} // namespace
} // namespace test
