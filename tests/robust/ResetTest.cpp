// Clients that vanish with a reset while chat is being relayed to them.
#include "tests/robust/ChatTrail.h"
#include "tests/robust/DaemonProcess.h"
#include "tests/robust/Peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace test {
namespace {

using std::chrono::seconds;

// The server's reports on standard error, apart from the line that says it listens.
int ReportLines(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // The start line and the journal's connect and disconnect lines are
        // not error reports.
        bool journal = line.find("listening on") != std::string::npos ||
                       line.ends_with("connection)") || line.ends_with("connections)");
        if (!journal)
            ++count;
    }
    return count;
}

TEST(ResetTest, ResetsInTheMiddleOfABroadcastCostTheOthersNothing) {
    constexpr int kResetters = 6;
    constexpr int kTexts = 150;
    constexpr std::size_t kBody = 16 * 1024;
    RunningDaemon daemon;
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    Chatter a(daemon.port, 0, 3, kBody);
    Chatter b(daemon.port, 1, 3, kBody);
    Chatter c(daemon.port, 2, 3, kBody);
    std::vector<Chatter*> chatters{&a, &b, &c};
    // Half of them read along; the other half let the server's output to them back up.
    std::vector<std::unique_ptr<Peer>> resetters;
    std::vector<Peer*> reading;
    std::vector<Peer*> everyone = PeersOf(chatters);
    for (int i = 0; i < kResetters; ++i) {
        resetters.push_back(std::make_unique<Peer>(daemon.port, i % 2 ? 4096 : 0));
        everyone.push_back(resetters.back().get());
        if (i % 2 == 0)
            reading.push_back(resetters.back().get());
    }
    ASSERT_TRUE(AcceptedInTurn(everyone, After(seconds(10))));

    bool reset = false;
    auto step = [&] {
        // Texts of the others are on their way while the resets happen.
        if (!reset && a.trail.Received(a.id) == kTexts / 3) {
            for (auto& resetter : resetters)
                resetter->Reset();
            reset = true;
        }
        for (Chatter* chatter : chatters) {
            if (chatter->Idle() && chatter->sent < kTexts)
                chatter->SendNext();
        }
        bool allSent = a.sent == kTexts && b.sent == kTexts && c.sent == kTexts;
        return !ChatFaults(chatters).empty() || (reset && allSent && AllArrived(chatters));
    };
    bool finished = PumpUntil(PeersOf(chatters, reading), step, After(seconds(60)));

    ASSERT_EQ(ChatFaults(chatters), "") << daemon.process.Stderr();
    ASSERT_TRUE(finished) << a.sent << "/" << b.sent << "/" << c.sent << " texts sent";
    // Every reset connection is let go of.
    pid_t pid = daemon.process.Pid();
    int expected = daemon.descriptors + static_cast<int>(chatters.size());
    EXPECT_TRUE(PumpUntil(
        PeersOf(chatters), [&] { return OpenDescriptors(pid) == expected; }, After(seconds(10))))
        << OpenDescriptors(pid) << " descriptors, " << expected << " expected";
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
    std::string reports = daemon.process.Stderr();
    EXPECT_LE(ReportLines(reports), kResetters) << reports;
}

} // namespace
} // namespace test
