// Connection storms from one address on the wired daemon: a pinger already
// in the room keeps getting its own texts back while clients churn, and the
// connect rate per address closes a connect past its burst before any poll.
#include "tests/robust/DaemonProcess.h"
#include "tests/robust/Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace test {
namespace {

using std::chrono::seconds;

// The rate and burst a daemon has unless told otherwise.
const std::vector<std::string> kDefaultRate = {"--connect-rate", "20"};

// A client that sends a numbered text once its previous one came back. It
// never answers a poll: an answer sent just before a text could reach the
// server in the same read, which is one message.
class Pinger {
  public:
    explicit Pinger(uint16_t port) : peer_(port) {
        peer_.OnData = [this](std::string_view bytes) { Received(bytes); };
    }
    Peer& Socket() { return peer_; }
    int Echoes() const { return echoes_; }
    void Start() { Send(); }

  private:
    void Send() {
        text_ = "#Mping " + std::to_string(echoes_) + ".";
        peer_.Queue(text_);
    }
    void Received(std::string_view bytes) {
        seen_.append(bytes);
        if (seen_.find(text_) == std::string::npos)
            return;
        seen_.clear();
        ++echoes_;
        Send();
    }

    Peer peer_;
    std::string text_;
    std::string seen_;
    int echoes_ = 0;
};

// Clients that connect, answer their poll and leave at once, over and over;
// one the server closes first is replaced as well.
class Churn {
  public:
    Churn(uint16_t port, int size) : port_(port), size_(size) {}

    void Step() {
        for (auto& slot : slots_) {
            if (slot->Ended() || slot->Handle() < 0) {
                ++cycles_;
                slot = Connect();
            } else if (slot->ReceivedBytes() > 0 && !slot->HasOutput()) {
                slot->Queue("#Nchurner");
                slot->Flush();
                slot->Close();
            }
        }
        while (static_cast<int>(slots_.size()) < size_)
            slots_.push_back(Connect());
    }
    std::vector<Peer*> Peers() const {
        std::vector<Peer*> peers;
        for (const auto& slot : slots_)
            peers.push_back(slot.get());
        return peers;
    }
    long Cycles() const { return cycles_; }

  private:
    std::unique_ptr<Peer> Connect() { return std::make_unique<Peer>(port_); }

    uint16_t port_;
    int size_;
    std::vector<std::unique_ptr<Peer>> slots_;
    long cycles_ = 0;
};

struct ChurnCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const ChurnCase& churn, std::ostream* out) {
    *out << churn.name;
}

class ChurnWithPingerTest : public testing::TestWithParam<ChurnCase> {};

TEST_P(ChurnWithPingerTest, PingerKeepsGettingItsTextsBack) {
    constexpr int kChurners = 300;
    constexpr long kCycles = 3000;
    constexpr int kEchoes = 20;
    RaiseOwnOpenFileLimit();
    RunningDaemon daemon({.arguments = GetParam().arguments});
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    Pinger pinger(daemon.port);
    ASSERT_TRUE(PumpUntil(
        {&pinger.Socket()}, [&] { return pinger.Socket().ReceivedBytes() > 0; },
        After(seconds(10))));
    pinger.Start();
    ASSERT_TRUE(PumpUntil(
        {&pinger.Socket()}, [&] { return pinger.Echoes() == 1; }, After(seconds(10))));

    // The pinger's echoes are counted only while the churn goes on.
    Churn churn(daemon.port, kChurners);
    int echoesBefore = pinger.Echoes();
    auto until = After(seconds(90));
    while ((churn.Cycles() < kCycles || pinger.Echoes() - echoesBefore < kEchoes) &&
           Clock::now() < until) {
        churn.Step();
        std::vector<Peer*> peers = churn.Peers();
        peers.push_back(&pinger.Socket());
        PumpPeers(peers, 1);
    }
    int echoes = pinger.Echoes() - echoesBefore;
    EXPECT_GE(churn.Cycles(), kCycles) << "the churn itself stalled";
    EXPECT_GE(echoes, kEchoes) << "in " << churn.Cycles() << " connects";
    EXPECT_FALSE(pinger.Socket().Ended());
    EXPECT_TRUE(daemon.process.Running()) << daemon.process.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Limits, ChurnWithPingerTest,
                         testing::Values(ChurnCase{"DefaultRate", kDefaultRate},
                                         ChurnCase{"RateOff", {"--connect-rate", "0"}}),
                         [](const auto& info) { return std::string(info.param.name); });

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Connects from one address, many at a time, until one is closed before
// its poll or limit connects were made; the index of the refused one, or -1.
// Polls are paced, so a connect waits a while for its own.
constexpr std::size_t kInFlight = 64;

int ConnectUntilRefused(std::vector<std::unique_ptr<Peer>>& peers, uint16_t port, int limit,
                        const char* from = nullptr) {
    auto raw = [&] {
        std::vector<Peer*> all;
        for (auto& peer : peers)
            all.push_back(peer.get());
        return all;
    };
    auto refused = [&] {
        auto it = std::ranges::find_if(
            peers, [](const auto& p) { return p->Ended() && p->ReceivedBytes() == 0; });
        return it == peers.end() ? -1 : static_cast<int>(it - peers.begin());
    };
    auto until = After(seconds(60));
    while (refused() < 0 && Clock::now() < until) {
        std::vector<Peer*> waiting;
        for (Peer* peer : raw())
            if (peer->ReceivedBytes() == 0 && !peer->Ended())
                waiting.push_back(peer);
        if (static_cast<int>(peers.size()) < limit && waiting.size() < kInFlight)
            peers.push_back(std::make_unique<Peer>(port, 0, from));
        else if (waiting.empty())
            break;
        PumpPeers(waiting, 5);
    }
    return refused();
}

TEST(ConnectRateTest, PastTheBurstAConnectIsClosedBeforeAnyPollAndReportedOnce) {
    RaiseOwnOpenFileLimit();
    RunningDaemon daemon({.arguments = kDefaultRate});
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();
    auto start = Clock::now();

    std::vector<std::unique_ptr<Peer>> peers;
    int refused = ConnectUntilRefused(peers, daemon.port, 2000);
    ASSERT_GE(refused, 0) << peers.size() << " connects, none refused";
    // The burst of 100 went first, and was polled.
    EXPECT_GE(refused, 100);
    EXPECT_EQ(peers[refused]->ReceivedBytes(), 0u) << "closed before any poll";
    std::vector<Peer*> burst;
    for (int i = 0; i < 100; ++i)
        burst.push_back(peers[static_cast<std::size_t>(i)].get());
    EXPECT_TRUE(PumpUntil(
        burst,
        [&] { return std::ranges::all_of(burst, [](Peer* p) { return p->ReceivedBytes() > 0; }); },
        After(seconds(10))))
        << "a connect of the burst was not polled";

    // Another address has its own bucket.
    Peer other(daemon.port, 0, "127.0.0.2");
    EXPECT_TRUE(PumpUntil(
        {&other}, [&] { return other.ReceivedBytes() > 0 || other.Ended(); }, After(seconds(10))));
    EXPECT_GT(other.ReceivedBytes(), 0u) << "127.0.0.2 was refused too";

    // One line for the address, and no more than one a second.
    std::string line = "connects from 127.0.0.1 refused: more than 20 a second";
    ASSERT_TRUE(PumpUntil(
        {}, [&] { return daemon.process.Stderr().find(line) != std::string::npos; },
        After(seconds(10))))
        << daemon.process.Stderr();
    auto elapsed = std::chrono::duration_cast<seconds>(Clock::now() - start).count();
    std::string err = daemon.process.Stderr();
    EXPECT_LE(Count(err, line), 1 + elapsed) << err;
    EXPECT_EQ(Count(err, "connects from 127.0.0.2"), 0) << err;
}

TEST(ConnectRateTest, RateOffRefusesNoConnect) {
    RaiseOwnOpenFileLimit();
    RunningDaemon daemon({.arguments = {"--connect-rate", "0"}});
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();
    std::vector<std::unique_ptr<Peer>> peers;
    EXPECT_EQ(ConnectUntilRefused(peers, daemon.port, 300), -1);
    EXPECT_EQ(peers.size(), 300u);
    EXPECT_TRUE(std::ranges::all_of(peers, [](const auto& p) { return p->ReceivedBytes() > 0; }));
    EXPECT_EQ(daemon.process.Stderr().find("refused"), std::string::npos)
        << daemon.process.Stderr();
}

} // namespace
} // namespace test
