// A client that floods and a client that stops reading must cost the others
// nothing: their chat arrives whole and in order, and the server stays bounded.
#include "tests/robust/ChatTrail.h"
#include "tests/robust/DaemonProcess.h"
#include "tests/robust/Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace test {
namespace {

using std::chrono::seconds;

constexpr std::size_t kMiB = std::size_t{1} << 20;

#ifdef PARLAN_ROBUST_SANITIZED
// The sanitizer keeps freed blocks in quarantine, which counts as resident.
constexpr long kResidentLimitKiB = 1024 * 1024;
#else
constexpr long kResidentLimitKiB = 200 * 1024;
#endif

// What the kernel may hold for one connection on top of the server's own queue.
std::size_t KernelSendBufferLimit() {
    std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 4 * kMiB;
    file >> least >> initial >> most;
    return most;
}

TEST(FloodTest, OthersGetEveryTextWholeWhileOneClientFloods) {
    constexpr std::size_t kFloodBytes = 64 * kMiB;
    constexpr std::size_t kFloodWrite = kMiB;
    constexpr int kLeastTexts = 200;
    // The queues under a flood, not the flood limit, are what this takes.
    RunningDaemon daemon(DaemonSetup{.arguments = {"--no-flood-limit"}});
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    Peer flooder(daemon.port);
    Chatter a(daemon.port, 0, 2, 100);
    Chatter b(daemon.port, 1, 2, 100);
    std::vector<Chatter*> chatters{&a, &b};
    std::vector<Peer*> peers = PeersOf(chatters, {&flooder});
    ASSERT_TRUE(AcceptedInTurn(peers, After(seconds(10))));

    std::size_t flooded = 0;
    long peakKiB = 0;
    auto floodDone = [&] { return flooded == kFloodBytes && !flooder.HasOutput(); };
    auto step = [&] {
        if (!flooder.HasOutput() && flooded < kFloodBytes) {
            // Now and then the server loses the processor while the flood goes on.
            if (flooded % (8 * kMiB) == 4 * kMiB)
                daemon.process.Pause(std::chrono::milliseconds(100));
            // Each write opens with the tag; the server reads them merged or split as they come.
            flooder.Queue("#M" + std::string(kFloodWrite - 2, 'f'));
            flooded += kFloodWrite;
        }
        for (Chatter* chatter : chatters) {
            if (chatter->Idle() && (!floodDone() || chatter->sent < kLeastTexts))
                chatter->SendNext();
        }
        peakKiB = std::max(peakKiB, ResidentKiB(daemon.process.Pid()));
        bool lost = flooder.Ended() || !ChatFaults(chatters).empty();
        return lost || (floodDone() && AllArrived(chatters));
    };
    PumpUntil(peers, step, After(seconds(60)));

    EXPECT_EQ(ChatFaults(chatters), "") << daemon.process.Stderr();
    EXPECT_FALSE(flooder.Ended()) << "a flooder that keeps reading stays connected";
    ASSERT_TRUE(floodDone() && AllArrived(chatters))
        << "flooded " << flooded << ", texts " << a.sent << "/" << b.sent << " sent, "
        << a.trail.Received(0) << "/" << b.trail.Received(1) << " back";
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
    EXPECT_LT(peakKiB, kResidentLimitKiB);
}

TEST(FloodTest, ReaderThatStopsIsClosedPastTheBoundAndOthersGoOn) {
    // Well under one loopback segment, so that a text never reaches the server in two reads.
    constexpr std::size_t kBody = 32 * 1024;
    constexpr int kMostTexts = 2000;
    RunningDaemon daemon;
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    Chatter a(daemon.port, 0, 2, kBody);
    Chatter b(daemon.port, 1, 2, kBody);
    Peer stalled(daemon.port, 16 * 1024);
    std::vector<Chatter*> chatters{&a, &b};
    ASSERT_TRUE(AcceptedInTurn(PeersOf(chatters, {&stalled}), After(seconds(10))));

    // The stalled reader answers its poll, so it is listed, and then reads no more.
    Sighting listed("#Ustalled;");
    Sighting nextPoll("#N");
    std::size_t chatBeforePoll = 0;
    a.peer.OnData = [&](std::string_view bytes) {
        a.trail.Feed(bytes);
        listed.Feed(bytes);
        nextPoll.Feed(bytes);
        if (nextPoll.Seen() && chatBeforePoll == 0)
            chatBeforePoll = a.trail.ChatBytes();
    };
    stalled.Queue("#Nstalled");
    stalled.Flush();
    ASSERT_TRUE(PumpUntil(
        PeersOf(chatters), [&] { return listed.Seen(); }, After(seconds(10))));
    nextPoll.Rearm();

    auto chatUntilPoll = [&] {
        for (Chatter* chatter : chatters) {
            if (chatter->Idle() && !nextPoll.Seen() && chatter->sent < kMostTexts)
                chatter->SendNext();
        }
        bool stopped = nextPoll.Seen() || (a.sent == kMostTexts && b.sent == kMostTexts);
        return !ChatFaults(chatters).empty() || (stopped && AllArrived(chatters));
    };
    PumpUntil(PeersOf(chatters), chatUntilPoll, After(seconds(60)));

    ASSERT_EQ(ChatFaults(chatters), "") << daemon.process.Stderr();
    ASSERT_TRUE(nextPoll.Seen() && AllArrived(chatters))
        << "no poll after " << a.sent << " and " << b.sent << " texts";
    EXPECT_GT(chatBeforePoll, 8 * kMiB) << "closed before its queue passed 8 MiB";
    EXPECT_LT(chatBeforePoll, 9 * kMiB + KernelSendBufferLimit())
        << "kept long after its queue passed 8 MiB";

    // The list is rebuilt without it.
    Sighting rebuilt("#Ualpha;");
    b.peer.OnData = [&](std::string_view bytes) {
        b.trail.Feed(bytes);
        rebuilt.Feed(bytes);
    };
    a.peer.Queue("#Nalpha");
    EXPECT_TRUE(PumpUntil(
        PeersOf(chatters), [&] { return rebuilt.Seen(); }, After(seconds(10))));

    // What the kernel still held for it arrives, then the end of the stream.
    EXPECT_TRUE(PumpUntil(
        {&stalled}, [&] { return stalled.Ended(); }, After(seconds(10))));
    EXPECT_LT(stalled.ReceivedBytes(), 8 * kMiB);
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
    std::string errors = daemon.process.Stderr();
    std::string bound = "No buffer space available (105), on API 'send'";
    EXPECT_NE(errors.find(bound), std::string::npos) << errors;
    EXPECT_EQ(errors.find(bound), errors.rfind(bound)) << "reported more than once:\n" << errors;
}

} // namespace
} // namespace test
