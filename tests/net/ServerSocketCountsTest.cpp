// What the connection core counts of each connection's end.
#include "tests/net/ServerSocketFixture.h"

#include <functional>
#include <ostream>

namespace test {
namespace {

using net::CloseReason;
using net::ConnectionKind;

// One way for a connection to end. The callback gets both the listener and the remote client, so a
// case can act from either side.
struct EndCase {
    const char* name;
    std::function<void(net::ServerSocket&, std::unique_ptr<LoopbackClient>&)> end;
    CloseReason expected;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndCountTest : public ServerSocketTest, public testing::WithParamInterface<EndCase> {};

// Each end is counted once, under its reason, and accepted less closed is
// what is connected now.
TEST_P(EndCountTest, EachEndIsCountedOnceUnderItsReason) {
    // Connected in this order, `staying` is index 0 and `leaving` index 1, which is why the cases
    // act on Client(1).
    auto staying = Connect();
    auto leaving = Connect();
    // Unread output makes an orderly close a reset.
    server.Client(1).SendText(std::string_view("#N"));
    GetParam().end(server, leaving);
    ASSERT_TRUE(ProcessUntil(server, [&] { return server.ActiveConnections() == 1; }));

    const net::Counters& counts = server.Counts();
    EXPECT_EQ(counts.Of(ConnectionKind::Chat).accepted, 2u);
    uint64_t closed = 0;
    // Walks every reason, not just the expected one, so an end counted twice or under a second
    // reason fails too. For Kick the sum is 1, and 2 accepted less 1 closed leaves the 1 still
    // open.
    for (std::size_t reason = 0; reason < net::kCloseReasons; ++reason) {
        auto why = static_cast<CloseReason>(reason);
        uint64_t count = counts.ClosedBy(ConnectionKind::Chat, why);
        closed += count;
        EXPECT_EQ(count, why == GetParam().expected ? 1u : 0u) << "reason " << reason;
    }
    EXPECT_EQ(counts.Of(ConnectionKind::Chat).accepted - closed, 1u);
    EXPECT_EQ(counts.Open(ConnectionKind::Chat), 1u);
    EXPECT_EQ(counts.Of(ConnectionKind::Web).accepted, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndCountTest,
    testing::Values(
        EndCase{"OrderlyClose", [](auto&, auto& client) { client->Close(); }, CloseReason::Peer},
        EndCase{"Reset", [](auto&, auto& client) { client->Reset(); }, CloseReason::Peer},
        EndCase{"Kick", [](auto& server, auto&) { server.Client(1).Kick(); }, CloseReason::Kicked},
        EndCase{"FailedCall", [](auto& server, auto&) { server.Client(1).Fail(EIO, "send"); },
                CloseReason::Error},
        EndCase{"Dropped", [](auto& server, auto&) { server.Drop(server.Client(1)); },
                CloseReason::Stopped},
        // Only the first end counts.
        EndCase{"KickedThenFailed",
                [](auto& server, auto&) {
                    // The kick has settled the reason before Fail and Shut run: Kicked must read 1
                    // and Error stay 0.
                    server.Client(1).Kick();
                    server.Client(1).Fail(EIO, "send");
                    server.Client(1).Shut();
                },
                CloseReason::Kicked}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServerSocketTest, RefusalsAtAcceptCountAsArrivedAndClosedByReason) {
    server.SetLimits({.connectRate = 0.001, .connectBurst = 1});
    int admitted = 0;
    // Lets the first two calls in and refuses the third. Those calls come from `first`, `third`
    // and `fourth`; were `second` asked about as well, `third` would be the one refused.
    server.Admit = [&](const sockaddr_storage&, net::ClientSocket::Kind) { return admitted++ < 2; };
    auto first = Connect();
    // Past the address's burst: refused before the ban list is asked.
    LoopbackClient second(port);
    // Connect() waits for the list to grow, which a refusal does not cause, so refusals are
    // awaited from the client's side.
    ASSERT_TRUE(ProcessUntil(server, [&] {
        second.Poll();
        return second.Ended();
    }));
    // Lifts the pace limit so that the next two get as far as Admit.
    server.SetLimits({.connectRate = 0});
    auto third = Connect();
    LoopbackClient fourth(port);
    ASSERT_TRUE(ProcessUntil(server, [&] {
        fourth.Poll();
        return fourth.Ended();
    }));
    const net::Counters& counts = server.Counts();
    // Refused arrivals count as accepted too: 2 let in, 1 over the rate and 1 banned make 4.
    EXPECT_EQ(counts.Of(ConnectionKind::Chat).accepted, 4u);
    EXPECT_EQ(counts.ClosedBy(ConnectionKind::Chat, CloseReason::ConnectRate), 1u);
    EXPECT_EQ(counts.ClosedBy(ConnectionKind::Chat, CloseReason::Banned), 1u);
    server.Close();
    EXPECT_EQ(counts.ClosedBy(ConnectionKind::Chat, CloseReason::Stopped), 2u);
}

} // namespace
} // namespace test
