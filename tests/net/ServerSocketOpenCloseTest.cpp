/*
 * Checks how a listener takes a port, gives it up and takes it again, and what becomes of its
 * connections and pending events on the way. The port tests build their own listeners, while the
 * rest use the fixture's open one and read its log as the record of what was raised. Several tests
 * first poll the event handle, so that events are known to be waiting before Close or
 * ProcessEvents runs. The last one starves the process of descriptors and has to put the limit
 * back however it ends.
 */
#include "net/OpenFileLimit.h"
#include "tests/net/ServerSocketFixture.h"
#include "tests/support/HeldPort.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace {

using ::testing::ElementsAre;

// A listener that already holds the port: the address it is bound to, and whether it allows
// address reuse. Reuse on its side must not let the server in.
struct BindConflict {
    const char* name;
    bool holderReusesAddress;
    in_addr_t holderAddress;
};

class BindFailureTest : public ::testing::TestWithParam<BindConflict> {};

TEST_P(BindFailureTest, PortHeldByAnotherListenerFailsNamingBindThenWorksOnceFree) {
    HeldPort holder(
        {.address = GetParam().holderAddress, .reuseAddress = GetParam().holderReusesAddress});
    net::ServerSocket server;
    server.Port = holder.Port();
    // FAIL leaves the test at once, so the lines after the catch run only when Open has thrown.
    try {
        server.Open();
        FAIL() << "opened a port another program listens on";
    } catch (const net::ESocketError& error) {
        // The whole text is compared, so the same error reported from another call, such as
        // listen, would not pass.
        EXPECT_EQ(std::string(error.what()), net::SocketErrorText(EADDRINUSE, "bind"));
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.BoundPort(), 0);

    // The same object is opened again, which shows that the failed Open left nothing behind that
    // blocks a second one.
    holder.Release();
    server.Open();
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.BoundPort(), holder.Port());
}

INSTANTIATE_TEST_SUITE_P(Holders, BindFailureTest,
                         ::testing::Values(BindConflict{"PlainWildcard", false, INADDR_ANY},
                                           BindConflict{"ReusingWildcard", true, INADDR_ANY},
                                           BindConflict{"ReusingLoopback", true, INADDR_LOOPBACK}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerSocketPortTest, OnlyTheLow16BitsOfPortAreUsed) {
    // With a free port of 40000, 1 gives 105536 and -1 gives -25536, both with 40000 in their low
    // 16 bits. -32768 reaches the bottom of the int32_t range without overflowing.
    for (int32_t wraps : {1, -1, 5, -32768}) {
        net::ServerSocket server;
        uint16_t wanted = 0;
        // A free port may be taken by a test running beside this one before
        // the server binds it; another is tried then.
        for (int tries = 0; tries < 5 && !server.Active(); ++tries) {
            wanted = FreePort();
            server.Port = static_cast<int32_t>(wanted + wraps * 65536);
            try {
                server.Open();
            } catch (const net::ESocketError& error) {
                // Only a port that was taken meanwhile is worth another try; any other error ends
                // the test.
                if (error.Error().code != EADDRINUSE)
                    throw;
            }
        }
        EXPECT_EQ(server.BoundPort(), wanted) << "Port " << server.Port;
        // The constructor throws when nobody listens, so getting past this line shows the port is
        // really open.
        LoopbackClient client(wanted);
    }
}

TEST(ServerSocketPortTest, PortWhoseLow16BitsAreZeroLetsTheSystemPick) {
    for (int32_t port : {0, 65536, -65536}) {
        net::ServerSocket server;
        server.Port = port;
        server.Open();
        ASSERT_NE(server.BoundPort(), 0) << "Port " << port;
        LoopbackClient client(server.BoundPort());
        EXPECT_TRUE(ProcessUntil(server, [&] { return server.ActiveConnections() == 1; }));
    }
}

TEST_F(ServerSocketTest, OpenWhileActiveChangesNothing) {
    auto client = Connect();
    // A different port is set on purpose: were Open to act on it, the bound port would change and
    // the client would be lost.
    server.Port = FreePort();
    server.Open();
    EXPECT_EQ(server.BoundPort(), port);
    EXPECT_EQ(server.ActiveConnections(), 1);
    EXPECT_TRUE(server.Client(0).Connected());
}

// The old connections linger in TIME_WAIT; the same port opens at once.
TEST_F(ServerSocketTest, OpensAgainAtOnceOnTheSamePortAfterClose) {
    auto client = Connect();
    client->Send("#Mhi");
    ASSERT_TRUE(ProcessUntilLogged(2));
    server.Client(0).SendText(std::string_view("#Mhi"));
    server.Close();
    ASSERT_TRUE(ProcessUntil(server,
                             [&] {
                                 client->Poll();
                                 return client->Ended();
                             },
                             {client->Handle()}));

    // SetUp left Port at 0, which would let the system pick another one.
    server.Port = port;
    server.Open();
    EXPECT_EQ(server.BoundPort(), port);
    auto again = Connect();
    again->Send("#Magain");
    // Four entries are a connect and a read from before the close and the same from after it. The
    // new client is index 0 again because Close emptied the list.
    ASSERT_TRUE(ProcessUntilLogged(4));
    EXPECT_EQ(log.back(), "read 0 #Magain");
}

TEST_F(ServerSocketTest, CloseSendsNothingAndRaisesNoEvent) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(Connect());
    // Leaves two traces if it is ever raised: an "event" in the log and "#N" at the clients. Both
    // are checked for below.
    auto sendToAll = [&](net::ClientSocket&) {
        for (int i = 0; i < server.ActiveConnections(); ++i)
            server.Connections(i).SendText(std::make_shared<const std::string>("#N"));
        log.push_back("event");
    };
    server.OnClientRead = sendToAll;
    server.OnClientDisconnect = sendToAll;
    // Events are waiting for the listener when it closes.
    clients[0]->Send("#Mpending");
    clients[1]->Close();
    // Waits without processing, so that Close meets events that have arrived but were not yet
    // raised.
    pollfd ready{server.EventHandle(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);

    server.Close();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.BoundPort(), 0);
    EXPECT_EQ(server.ActiveConnections(), 0);
    for (int i = 0; i < 5; ++i)
        server.ProcessEvents();
    EXPECT_THAT(log, ElementsAre("connect 0", "connect 1", "connect 2"));
    // Client 1 closed its own end, so only the other two can see the server's close.
    for (int i : {0, 2}) {
        ASSERT_TRUE(ProcessUntil(server,
                                 [&] {
                                     clients[i]->Poll();
                                     return clients[i]->Ended();
                                 },
                                 {clients[i]->Handle()}));
        EXPECT_EQ(clients[i]->Received(), "") << "client " << i;
    }
    EXPECT_THROW(LoopbackClient late(port), std::runtime_error);
}

// Stop can come from inside a handler (the window runs it); the rest of the
// batch then belongs to connections that are gone.
TEST_F(ServerSocketTest, CloseFromInsideAHandlerDropsTheRestOfTheBatch) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(Connect());
    // Note comes before Close because it looks the connection up in the list, which Close empties.
    auto closeServer = [&](net::ClientSocket& socket) {
        Note("event", socket);
        server.Close();
    };
    server.OnClientRead = closeServer;
    server.OnClientDisconnect = closeServer;
    clients[0]->Send("a");
    clients[1]->Close();
    clients[2]->Send("c");
    pollfd ready{server.EventHandle(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    server.ProcessEvents();
    server.ProcessEvents();
    // Three connects and a single event, though up to three were waiting. Which client's event
    // comes first is not fixed, so only its beginning is compared.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_THAT(log[3], ::testing::StartsWith("event "));
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ActiveConnections(), 0);
}

// Out of descriptors, accept keeps failing while connections wait; the
// listener must neither spin nor repeat the report, and must pick the
// waiting connections up once descriptors are back.
TEST_F(ServerSocketTest, RunningOutOfDescriptorsPausesAcceptingWithOneReport) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // A failed ASSERT returns early, so the limit is restored by a destructor, or later tests
    // would run with the lowered one.
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    // Both connect before the limit drops, as they need descriptors of their own. The kernel
    // completes the connections without accept, so they wait in the backlog.
    LoopbackClient first(port);
    LoopbackClient second(port);
    // Duplicating finds the lowest unused number. If that is 12, a limit of 12 allows only 0 to
    // 11, which are all taken, and accept fails with EMFILE.
    int lowestFree = fcntl(0, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

    // Long enough for several retries of the paused accept. The checks wait
    // until descriptors are back: the sanitizers' runtime needs some.
    auto never = [] { return false; };
    // The condition is never met, so events run for the full 400 ms and the result is false.
    bool settled = ProcessUntil(server, never, {}, std::chrono::milliseconds(400));
    std::vector<std::string> whilePaused = log;
    long raised = net::RaiseOpenFileLimit();
    EXPECT_FALSE(settled);
    EXPECT_THAT(whilePaused, ElementsAre("error " + net::SocketErrorText(EMFILE, "accept")));
    EXPECT_EQ(raised, static_cast<long>(saved.rlim_max));
    // No new client arrives here: the two from the backlog must be picked up by a retry.
    ASSERT_TRUE(ProcessUntil(server, [&] { return server.ActiveConnections() == 2; }));
    EXPECT_THAT(log, ElementsAre("error " + net::SocketErrorText(EMFILE, "accept"), "connect 0",
                                 "connect 1"));
}

} // namespace
} // namespace test
