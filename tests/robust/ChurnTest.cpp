// Thousands of clients come and go in bursts; afterwards the server holds
// nothing of them and rebuilds the user list from scratch.
#include "tests/robust/DaemonProcess.h"
#include "tests/robust/Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace test {
namespace {

using std::chrono::seconds;

constexpr int kBursts = 5;
constexpr int kBurstSize = 400;
// Every so many clients answers its poll, so that the list holds names that must go.
constexpr int kAnswerEvery = 100;

class Burst {
  public:
    explicit Burst(uint16_t port) : port_(port) {}

    // Connects kBurstSize clients, a few at a time, as fast as the server takes them.
    bool Connect(Clock::time_point deadline) {
        return PumpUntil(
            raw_, [this] { return Step(); }, deadline);
    }

    // All leave at once, half of them with a reset.
    void Leave() {
        for (std::size_t i = 0; i < peers_.size(); ++i) {
            if (i % 2 == 0)
                peers_[i]->Close();
            else
                peers_[i]->Reset();
        }
    }

  private:
    bool Step() {
        std::size_t accepted = 0;
        for (std::size_t i = 0; i < peers_.size(); ++i) {
            if (peers_[i]->ReceivedBytes() == 0)
                continue;
            ++accepted;
            if (i % kAnswerEvery == 0 && !answered_[i]) {
                peers_[i]->Queue("#Nchurn" + std::to_string(i));
                answered_[i] = true;
            }
        }
        while (peers_.size() < static_cast<std::size_t>(kBurstSize) && MayConnectAnother(raw_)) {
            peers_.push_back(std::make_unique<Peer>(port_));
            raw_.push_back(peers_.back().get());
            answered_.push_back(false);
        }
        return accepted == static_cast<std::size_t>(kBurstSize);
    }

    uint16_t port_;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::vector<Peer*> raw_;
    std::vector<bool> answered_;
};

TEST(ChurnTest, AfterThousandsOfClientsCameAndWentTheListHoldsOnlyTheNewcomer) {
    RaiseOwnOpenFileLimit();
    RunningDaemon daemon;
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    // The next burst connects while the server still handles the last one's departures.
    for (int burst = 0; burst < kBursts; ++burst) {
        Burst clients(daemon.port);
        ASSERT_TRUE(clients.Connect(After(seconds(30)))) << "burst " << burst;
        clients.Leave();
    }

    pid_t pid = daemon.process.Pid();
    EXPECT_TRUE(PumpUntil(
        {}, [&] { return OpenDescriptors(pid) == daemon.descriptors; }, After(seconds(30))))
        << OpenDescriptors(pid) << " descriptors, " << daemon.descriptors << " at start";
    ASSERT_TRUE(daemon.process.Running()) << daemon.process.Stderr();

    Peer newcomer(daemon.port);
    std::string received;
    newcomer.OnData = [&](std::string_view bytes) { received.append(bytes); };
    ASSERT_TRUE(PumpUntil(
        {&newcomer}, [&] { return received.size() >= 2; }, After(seconds(10))));
    EXPECT_EQ(received, "#N");
    newcomer.Queue("#Nnewcomer");
    std::string expected = "#N#Unewcomer;";
    EXPECT_TRUE(PumpUntil(
        {&newcomer}, [&] { return received.size() >= expected.size(); }, After(seconds(10))));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
}

// A client only waits for its poll; one the server never hears of waits forever.
TEST(ChurnTest, ClientsThatConnectAllAtOnceAllGetTheirPoll) {
    constexpr int kClients = 100;
    RunningDaemon daemon;
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    std::vector<std::unique_ptr<Peer>> clients;
    std::vector<Peer*> peers;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Peer>(daemon.port));
        peers.push_back(clients.back().get());
    }
    auto unpolled = [&] {
        return std::ranges::count_if(peers, [](Peer* p) { return p->ReceivedBytes() == 0; });
    };
    EXPECT_TRUE(PumpUntil(
        peers, [&] { return unpolled() == 0; }, After(seconds(10))))
        << unpolled() << " of " << kClients << " clients never polled";
}

} // namespace
} // namespace test
