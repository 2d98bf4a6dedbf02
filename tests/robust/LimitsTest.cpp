// One client must not take the server's memory, the room or the operator
// down: all queues together stay bounded and give their memory back, polls
// do not pile up, a flooder is slowed without loss to anyone, and a log
// reader that stalls stops nothing.
#include "tests/robust/ChatTrail.h"
#include "tests/robust/DaemonProcess.h"
#include "tests/robust/Peer.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr long kPeakLimitKiB = 320 * 1024;
constexpr long kSettledLimitKiB = 64 * 1024;
#ifdef PARLAN_ROBUST_SANITIZED
// The sanitizer's quarantine and shadow memory count as resident.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Clients that take their first poll and then never read again; a small
// receive buffer makes the server's queue for them fill sooner.
std::vector<std::unique_ptr<Peer>> ConnectNonReaders(uint16_t port, int count) {
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Peer*> raw;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<Peer>(port, 4096));
        raw.push_back(peers.back().get());
    }
    if (!AcceptedInTurn(raw, After(seconds(60))))
        peers.clear();
    return peers;
}

// Within a bounded wait, the server's resident memory falls to the limit.
testing::AssertionResult SettlesBelow(DaemonProcess& daemon, long limitKiB) {
    long resident = ResidentKiB(daemon.Pid());
    auto deadline = After(seconds(5));
    while (resident > limitKiB && Clock::now() < deadline) {
        usleep(50'000);
        resident = ResidentKiB(daemon.Pid());
    }
    if (resident <= limitKiB)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "still " << resident << " KiB resident 5 s after";
}

// For the record: what it holds a second after the last client left.
long SettledKiB(DaemonProcess& daemon) {
    usleep(1'000'000);
    return ResidentKiB(daemon.Pid());
}

TEST(LimitsTest, FloodToClientsThatDoNotReadStaysBoundedAndGivesMemoryBack) {
    constexpr std::size_t kFloodBytes = 32 * kMiB;
    RunningDaemon daemon(DaemonSetup{.arguments = {"--no-flood-limit"}});
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();
    auto nonReaders = ConnectNonReaders(daemon.port, 200);
    ASSERT_EQ(nonReaders.size(), 200u);
    Peer flooder(daemon.port);
    ASSERT_TRUE(AcceptedInTurn({&flooder}, After(seconds(10))));

    std::string block;
    while (block.size() + 3 <= 64 * 1024)
        block += "#Mx";
    std::size_t flooded = 0;
    long peakKiB = 0;
    // Pieces of the flood that begin inside a text are dropped, as the
    // protocol says, so the end shows by a name answer that comes back
    // listed; it is repeated until the server reads one on its own.
    Sighting caughtUp("flooder;");
    flooder.OnData = [&](std::string_view bytes) { caughtUp.Feed(bytes); };
    auto answeredAt = Clock::now();
    auto step = [&] {
        if (!flooder.HasOutput() && flooded < kFloodBytes) {
            flooder.Queue(block);
            flooded += block.size();
        } else if (!flooder.HasOutput() && Clock::now() - answeredAt > milliseconds(300)) {
            flooder.Queue("#Nflooder");
            answeredAt = Clock::now();
        }
        peakKiB = std::max(peakKiB, ResidentKiB(daemon.process.Pid()));
        return flooder.Ended() || caughtUp.Seen();
    };
    ASSERT_TRUE(PumpUntil({&flooder}, step, After(seconds(60)))) << flooded << " bytes flooded\n"
                                                                 << daemon.process.Stderr();
    peakKiB = std::max(peakKiB, PeakResidentKiB(daemon.process.Pid()));
    EXPECT_FALSE(flooder.Ended()) << "the flooder reads its own texts and stays";
    // Each of them was closed at its bound.
    EXPECT_NE(daemon.process.Stderr().find("No buffer space available (105), on API 'send'"),
              std::string::npos)
        << daemon.process.Stderr();

    nonReaders.clear();
    flooder.Close();
    auto settled = SettlesBelow(daemon.process, kSettledLimitKiB);
    std::printf("flood to non-readers: peak %ld KiB resident, %ld KiB a second after all left\n",
                peakKiB, SettledKiB(daemon.process));
    if (kMeasuresMemory) {
        EXPECT_LE(peakKiB, kPeakLimitKiB);
        EXPECT_TRUE(settled);
    }
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
}

// A hostile client's cheapest texts, "#Mxy", each in its own segment, as
// fast as the server takes them: the bookkeeping per queued text, not its
// two bytes, is what the bounds must count.
TEST(LimitsSoakTest, TinyTextFloodForHalfAMinuteStaysBoundedAndGivesMemoryBack) {
    constexpr auto kFloodLength = seconds(30);
    RunningDaemon daemon(DaemonSetup{.arguments = {"--no-flood-limit"}});
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();
    auto nonReaders = ConnectNonReaders(daemon.port, 200);
    ASSERT_EQ(nonReaders.size(), 200u);
    Peer flooder(daemon.port);
    ASSERT_TRUE(AcceptedInTurn({&flooder}, After(seconds(10))));
    int on = 1;
    setsockopt(flooder.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::size_t texts = 0;
    long peakKiB = 0;
    auto sampledAt = Clock::now();
    const auto end = Clock::now() + kFloodLength;
    while (Clock::now() < end && !flooder.Ended()) {
        bool blocked = false;
        for (int i = 0; i < 256 && !blocked; ++i) {
            if (send(flooder.Handle(), "#Mxy", 4, MSG_DONTWAIT | MSG_NOSIGNAL) == 4)
                ++texts;
            else
                blocked = true;
        }
        // Its own texts come back to it; it reads them.
        PumpPeers({&flooder}, blocked ? 1 : 0);
        if (Clock::now() - sampledAt > milliseconds(20)) {
            peakKiB = std::max(peakKiB, ResidentKiB(daemon.process.Pid()));
            sampledAt = Clock::now();
        }
    }
    peakKiB = std::max(peakKiB, PeakResidentKiB(daemon.process.Pid()));
    EXPECT_FALSE(flooder.Ended()) << daemon.process.Stderr();

    nonReaders.clear();
    flooder.Close();
    auto settled = SettlesBelow(daemon.process, kSettledLimitKiB);
    std::printf("tiny-text flood: %zu texts in %lld s; peak %ld KiB resident, %ld KiB a second "
                "after all left\n",
                texts, static_cast<long long>(kFloodLength.count()), peakKiB,
                SettledKiB(daemon.process));
    if (kMeasuresMemory) {
        EXPECT_LE(peakKiB, kPeakLimitKiB);
        EXPECT_TRUE(settled);
    }
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
}

// Connects and leaves at once, without waiting for the server.
void ConnectAndLeave(uint16_t port, bool reset) {
    LoopbackClient client(port);
    if (reset)
        client.Reset();
}

// Every connect and every leave polls everybody; a client that does not read
// must not collect a poll per event. The heap's own high-water mark grows
// with the churn for a while before it levels off (at 13 MiB without any
// non-readers), so a tight bound on growth holds only for a short storm.
void PollStorm(int cycles, long growthLimitKiB) {
    RaiseOwnOpenFileLimit();
    RunningDaemon daemon;
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();
    auto nonReaders = ConnectNonReaders(daemon.port, 300);
    ASSERT_EQ(nonReaders.size(), 300u);
    // Until every kernel buffer on the way is full, polls cost the server nothing.
    Peer probe(daemon.port);
    ASSERT_TRUE(AcceptedInTurn({&probe}, After(seconds(10))));
    for (int i = 0; i < 200; ++i)
        ConnectAndLeave(daemon.port, true);
    usleep(200'000);
    long startKiB = ResidentKiB(daemon.process.Pid());

    long peakKiB = startKiB;
    auto stormStart = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        ConnectAndLeave(daemon.port, cycle % 2 == 0);
        if (cycle % 50 == 0)
            peakKiB = std::max(peakKiB, ResidentKiB(daemon.process.Pid()));
    }
    // The probe's answer comes back listed once the server has caught up.
    Sighting listed("#Uprobe;");
    probe.OnData = [&](std::string_view bytes) { listed.Feed(bytes); };
    // A poll read after the answer empties the list again, so it answers anew.
    auto answeredAt = Clock::now() - seconds(1);
    auto answer = [&] {
        if (!listed.Seen() && Clock::now() - answeredAt > milliseconds(300)) {
            probe.Queue("#Nprobe");
            answeredAt = Clock::now();
        }
        return listed.Seen();
    };
    ASSERT_TRUE(PumpUntil({&probe}, answer, After(seconds(60)))) << daemon.process.Stderr();
    peakKiB = std::max(peakKiB, PeakResidentKiB(daemon.process.Pid()));

    double stormSeconds = std::chrono::duration<double>(Clock::now() - stormStart).count();

    nonReaders.clear();
    auto settled = SettlesBelow(daemon.process, kSettledLimitKiB);
    std::printf("poll storm of %d cycles in %.1f s: %ld KiB resident before, peak %ld KiB, "
                "%ld KiB a second after all left\n",
                cycles, stormSeconds, startKiB, peakKiB, SettledKiB(daemon.process));
    if (kMeasuresMemory) {
        // A queued poll per event would be two per cycle for each of 300 clients.
        EXPECT_LT(peakKiB - startKiB, growthLimitKiB);
        EXPECT_LE(peakKiB, kPeakLimitKiB);
        EXPECT_TRUE(settled);
    }
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
}

TEST(LimitsTest, PollStormAddsNothingForClientsThatDoNotRead) {
    PollStorm(3000, 16 * 1024);
}

TEST(LimitsSoakTest, PollStormOf20000CyclesAddsNothingForClientsThatDoNotRead) {
    // Its point is the memory bounds, which the sanitizer's build does not
    // measure; there a server that slow would take minutes to catch up, and
    // the short storm above covers the same paths.
    if (!kMeasuresMemory)
        GTEST_SKIP() << "memory is not measured under the sanitizer";
    PollStorm(20'000, kPeakLimitKiB);
}

// With the default limits a flooder at full speed is read at a person's
// pace: the others keep every text, and nobody is closed.
TEST(LimitsTest, FlooderIsSlowedAndTheRoomKeepsEveryText) {
    constexpr int kChatters = 20;
    constexpr int kTexts = 25;
    // Enough that the 99th percentile is not simply the worst echo.
    constexpr int kPings = 500;
    RunningDaemon daemon;
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    Peer flooder(daemon.port);
    std::vector<std::unique_ptr<Chatter>> owned;
    std::vector<Chatter*> chatters;
    for (int i = 0; i <= kChatters; ++i) {
        owned.push_back(std::make_unique<Chatter>(daemon.port, i, kChatters + 1, 100));
        chatters.push_back(owned.back().get());
    }
    Chatter& pinger = *chatters.back();
    std::vector<Peer*> peers = PeersOf(chatters, {&flooder});
    ASSERT_TRUE(AcceptedInTurn(peers, After(seconds(20))));

    const std::string flood = "#M" + std::string(64 * 1024 - 2, 'f');
    std::vector<double> echoes;
    Clock::time_point pingSent;
    std::size_t flooded = 0;
    auto step = [&] {
        if (!flooder.HasOutput()) {
            flooder.Queue(flood);
            flooded += flood.size();
        }
        auto now = Clock::now();
        if (pinger.sent > 0 && pinger.Idle() &&
            echoes.size() < static_cast<std::size_t>(pinger.sent))
            echoes.push_back(std::chrono::duration<double, std::milli>(now - pingSent).count());
        if (pinger.Idle() && pinger.sent < kPings && now - pingSent >= milliseconds(20)) {
            pinger.SendNext();
            pingSent = now;
        }
        for (int i = 0; i < kChatters; ++i) {
            if (chatters[i]->Idle() && chatters[i]->sent < kTexts)
                chatters[i]->SendNext();
        }
        bool done = pinger.sent == kPings && AllArrived(chatters);
        return done || flooder.Ended() || !ChatFaults(chatters).empty();
    };
    PumpUntil(peers, step, After(seconds(90)));

    EXPECT_EQ(ChatFaults(chatters), "") << daemon.process.Stderr();
    EXPECT_FALSE(flooder.Ended()) << "the flooder is slowed, not closed";
    ASSERT_TRUE(pinger.sent == kPings && AllArrived(chatters));
    std::sort(echoes.begin(), echoes.end());
    std::printf("flood fairness: %zu MiB flooded meanwhile; pinger echo median %.1f ms, p99 "
                "%.1f ms\n",
                flooded / kMiB, echoes[echoes.size() / 2], echoes[echoes.size() * 99 / 100]);
    EXPECT_EQ(daemon.process.Stderr().find("on API"), std::string::npos) << daemon.process.Stderr();
    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
}

std::string ReadPipe(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// Nobody reads the chat log: the relay goes on, lines are dropped and
// counted, and SIGTERM still stops the server.
TEST(LimitsTest, StalledStdoutStopsNeitherTheRelayNorSigterm) {
    constexpr int kTexts = 6000;
    int log[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);
    RunningDaemon daemon(DaemonSetup{.arguments = {"--no-flood-limit"}, .stdoutFd = log[1]});
    close(log[1]);
    ASSERT_NE(daemon.port, 0) << daemon.process.Stderr();

    Chatter chatter(daemon.port, 0, 1, 500);
    ASSERT_TRUE(AcceptedInTurn({&chatter.peer}, After(seconds(10))));
    auto chat = [&] {
        if (chatter.Idle() && chatter.sent < kTexts)
            chatter.SendNext();
        return !chatter.trail.Fault().empty() || chatter.trail.Received(0) == kTexts;
    };
    ASSERT_TRUE(PumpUntil({&chatter.peer}, chat, After(seconds(60))));
    ASSERT_EQ(chatter.trail.Fault(), "");

    // A newcomer is still polled.
    Peer newcomer(daemon.port);
    ASSERT_TRUE(AcceptedInTurn({&newcomer}, After(seconds(10))));

    // Once the log moves again, every text is either a line of it or counted as lost.
    std::string logged;
    std::size_t lost = 0;
    auto drain = [&] {
        logged += ReadPipe(log[0]);
        std::size_t at = logged.find(" lines of output lost\n");
        if (at == std::string::npos)
            return false;
        std::size_t start = logged.rfind("parlan-serverd: ", at);
        lost = std::stoul(logged.substr(start + 16, at - start - 16));
        return true;
    };
    EXPECT_TRUE(PumpUntil({&newcomer}, drain, After(seconds(10))));
    EXPECT_GT(lost, 0u);
    std::size_t lines = Occurrences(logged, "\n");
    EXPECT_EQ(lines - 1 + lost, static_cast<std::size_t>(kTexts));

    EXPECT_EQ(daemon.process.Stop(After(seconds(10))), 0) << daemon.process.Stderr();
    close(log[0]);
}

} // namespace
} // namespace test
