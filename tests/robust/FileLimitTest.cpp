// The server out of descriptors: it must rest instead of spinning, go on
// serving the clients it holds, and accept again once descriptors free up.
#include "tests/robust/ChatTrail.h"
#include "tests/robust/DaemonProcess.h"
#include "tests/robust/Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace test {
namespace {

using std::chrono::seconds;

constexpr long kOpenFileLimit = 80;
// More than the limit allows at once, so some clients have to wait until others leave.
constexpr std::size_t kClients = 100;
// Senders and trails must agree on this size, because a trail rebuilds the expected text from it.
constexpr std::size_t kBody = 32;

struct Client {
    explicit Client(uint16_t port) : peer(port), trail(2, kBody) {
        // The callback keeps this object's address, which is why the fixture holds clients by
        // unique_ptr: the vector may grow without moving them.
        peer.OnData = [this](std::string_view bytes) { trail.Feed(bytes); };
    }
    // A connect can succeed while the connection still sits in the kernel's backlog. Only a first
    // byte from the server proves that it was accepted.
    bool Polled() const { return peer.ReceivedBytes() > 0; }
    // Received bytes stay counted after a close, so being polled alone would also include clients
    // that have left.
    bool Held() const { return Polled() && peer.Handle() >= 0 && !peer.Ended(); }

    Peer peer;
    ChatTrail trail;
};

class FileLimitTest : public testing::Test {
  protected:
    FileLimitTest() : daemon(DaemonSetup{.openFileLimit = kOpenFileLimit}) {}

    // Starts connects as the server takes them, up to kClients in all.
    void ConnectMore() {
        while (clients.size() < kClients && MayConnectAnother(peers)) {
            clients.push_back(std::make_unique<Client>(daemon.port));
            peers.push_back(&clients.back()->peer);
        }
    }

    template <class Filter> std::vector<Client*> Select(Filter filter) {
        std::vector<Client*> selected;
        for (auto& client : clients) {
            if (filter(*client))
                selected.push_back(client.get());
        }
        return selected;
    }
    std::vector<Client*> Held() {
        return Select([](const Client& c) { return c.Held(); });
    }
    std::size_t Waiting() {
        return Select([](const Client& c) { return !c.Polled(); }).size();
    }

    // Sends one text and waits until every client held at the time has it.
    testing::AssertionResult Relayed(Client& sender, int id) {
        // Fixed before sending, so clients accepted later are not expected to have the text. The
        // sender must get its own back too. The text always has sequence 0, so each id works only
        // once per test.
        std::vector<Client*> held = Held();
        sender.peer.Queue(ChatText(id, 0, kBody));
        auto lacking = [&] {
            return std::ranges::count_if(held,
                                         [&](Client* c) { return c->trail.Received(id) == 0; });
        };
        if (PumpUntil(
                peers, [&] { return lacking() == 0; }, After(seconds(10))))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << lacking() << " of " << held.size() << " held clients lack text " << id << "\n"
               << daemon.process.Stderr();
    }

    // Declared before the clients, so they are destroyed first and the server goes last.
    RunningDaemon daemon;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<Peer*> peers;
};

TEST_F(FileLimitTest, RestsWhileOutOfDescriptorsServesItsClientsAndAcceptsWhenSomeLeave) {
#ifdef PARLAN_ROBUST_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime opens a pipe to check a virtual call, so out of "
                    "descriptors it reports a fault that is not there";
#endif
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();
    pid_t pid = daemon.process.Pid();
    // If the server holds 10 descriptors itself, there is room for 70 clients; 30 leave, and the
    // 30 still to be served fill their places.
    std::size_t room = static_cast<std::size_t>(kOpenFileLimit - daemon.descriptors);
    // Just enough leave that every client started fits in the end.
    std::size_t leaving = kClients - room;
    ASSERT_LT(leaving, room);

    // Full up, with more clients waiting in the backlog.
    auto fullWithWaiting = [&] {
        // Part of the condition, so that new connects start as the pump makes progress.
        ConnectMore();
        return Held().size() == room && !MayConnectAnother(peers);
    };
    ASSERT_TRUE(PumpUntil(peers, fullWithWaiting, After(seconds(20))))
        << Held().size() << " clients held, room for " << room << "\n"
        << daemon.process.Stderr();
    EXPECT_EQ(OpenDescriptors(pid), kOpenFileLimit);
    std::size_t waiting = Waiting();

    double before = CpuSeconds(pid);
    Clock::time_point windowEnd = After(seconds(2));
    // The condition ends the window; the later deadline is only a backstop. Pumping goes on
    // meanwhile, so the clients stay responsive.
    PumpUntil(
        peers, [&] { return Clock::now() >= windowEnd; }, windowEnd + seconds(1));
    // A server that spins would use close to the full 2 seconds of one processor; a quarter of
    // that is the bound.
    EXPECT_LT(CpuSeconds(pid) - before, 0.5) << "busy while out of descriptors";
    EXPECT_EQ(Held().size(), room);
    EXPECT_EQ(Waiting(), waiting);

    ASSERT_TRUE(Relayed(*Held().front(), 0));

    // Those that waited are taken in, and so are those that connect afterwards.
    std::vector<Client*> held = Held();
    // Each close lets the server free one descriptor. The sender of text 0 is the first to go.
    for (std::size_t i = 0; i < leaving; ++i)
        held[i]->peer.Close();
    auto allIn = [&] {
        ConnectMore();
        // Clients that left still count as polled, so this waits only for those the server has not
        // served yet.
        return clients.size() == kClients && Waiting() == 0;
    };
    EXPECT_TRUE(PumpUntil(peers, allIn, After(seconds(20))))
        << clients.size() << " clients started, " << Waiting() << " not taken in";
    EXPECT_EQ(Held().size(), room);
    EXPECT_EQ(OpenDescriptors(pid), kOpenFileLimit);

    // Lacking text 0 marks a client as accepted after it was relayed. The next text uses id 1,
    // whose sequence starts at 0 in old and new trails alike.
    std::vector<Client*> newcomers =
        Select([](const Client& c) { return c.Held() && c.trail.Received(0) == 0; });
    ASSERT_FALSE(newcomers.empty());
    EXPECT_TRUE(Relayed(*newcomers.back(), 1));
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
}

} // namespace
} // namespace test
