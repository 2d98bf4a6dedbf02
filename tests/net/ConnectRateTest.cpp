/*
 * Exercises a limiter that gives each peer address a bucket of connects, refilled at a steady rate
 * up to a burst. The tests pass every time point in themselves, so refills are exact and nothing
 * sleeps. Admit spends from the bucket, DueReport hands out the count of refused connects at most
 * once a second, and Tracked shows how many addresses the table holds.
 */
#include "net/ConnectRate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace test {
namespace {

using namespace std::chrono_literals;
using net::ConnectRate;
using Clock = ConnectRate::Clock;

// A colon in the address selects IPv6. The storage starts zeroed, so the fields not set here, such
// as the IPv6 scope, are the same for every peer.
sockaddr_storage Peer(const std::string& address, uint16_t port = 40000) {
    sockaddr_storage peer{};
    if (address.find(':') == std::string::npos) {
        auto& in = reinterpret_cast<sockaddr_in&>(peer);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &in.sin_addr), 1) << address;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(peer);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr), 1) << address;
    }
    return peer;
}

// How many of `count` connects at the same moment are admitted.
int Admitted(ConnectRate& rate, const sockaddr_storage& peer, int count, Clock::time_point at) {
    int admitted = 0;
    for (int i = 0; i < count; ++i)
        admitted += rate.Admit(peer, at) ? 1 : 0;
    return admitted;
}

// An arbitrary origin; only the distance between time points matters to the refill.
const Clock::time_point kStart{};

TEST(ConnectRateTest, BurstThenTheRateThenABurstAgainAfterQuiet) {
    ConnectRate rate(net::Limits{.connectRate = 20, .connectBurst = 100});
    sockaddr_storage peer = Peer("192.0.2.7");
    EXPECT_EQ(Admitted(rate, peer, 150, kStart), 100);
    // A quarter of a second refills five.
    EXPECT_EQ(Admitted(rate, peer, 50, kStart + 250ms), 5);
    // The bucket was empty at 250 ms, and 9.75 s at 20 a second would bring 195 connects, but it
    // stops filling at 100.
    EXPECT_EQ(Admitted(rate, peer, 150, kStart + 10s), 100) << "never more than the burst";
}

TEST(ConnectRateTest, AddressesCountApartButPortsAndV4MappedDoNot) {
    ConnectRate rate(net::Limits{.connectRate = 1, .connectBurst = 2});
    EXPECT_EQ(Admitted(rate, Peer("192.0.2.7", 1), 1, kStart), 1);
    EXPECT_EQ(Admitted(rate, Peer("192.0.2.7", 2), 1, kStart), 1);
    EXPECT_EQ(Admitted(rate, Peer("::ffff:192.0.2.7"), 1, kStart), 0) << "the same IPv4 host";
    EXPECT_EQ(Admitted(rate, Peer("192.0.2.8"), 3, kStart), 2);
    // One /64 is one host; the next /64 is another.
    EXPECT_EQ(Admitted(rate, Peer("2001:db8:0:1::1"), 1, kStart), 1);
    // The /64 had a burst of 2 and the address before took one, so only one of these three gets
    // in.
    EXPECT_EQ(Admitted(rate, Peer("2001:db8:0:1:ffff::2"), 3, kStart), 1);
    EXPECT_EQ(Admitted(rate, Peer("2001:db8:0:2::1"), 3, kStart), 2);
}

TEST(ConnectRateTest, RateZeroAndAddresslessPeersAreNeverRefused) {
    ConnectRate off(net::Limits{.connectRate = 0});
    EXPECT_EQ(Admitted(off, Peer("192.0.2.7"), 1000, kStart), 1000);
    // With the limit off, no address is even entered in the table.
    EXPECT_EQ(off.Tracked(), 0u);

    ConnectRate on(net::Limits{.connectRate = 1, .connectBurst = 1});
    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    // A burst of 1 would stop the second connect if a Unix socket peer were counted.
    EXPECT_EQ(Admitted(on, local, 10, kStart), 10);
}

TEST(ConnectRateTest, ClockGoingBackFillsNothing) {
    ConnectRate rate(net::Limits{.connectRate = 10, .connectBurst = 1});
    sockaddr_storage peer = Peer("192.0.2.7");
    EXPECT_EQ(Admitted(rate, peer, 1, kStart + 10s), 1);
    EXPECT_EQ(Admitted(rate, peer, 1, kStart), 0);
    // 100 ms after the first connect, at 10 a second, is exactly one new connect.
    EXPECT_EQ(Admitted(rate, peer, 1, kStart + 10s + 100ms), 1);
}

TEST(ConnectRateTest, ReportIsDueOncePerAddressPerSecondWithTheCount) {
    ConnectRate rate(net::Limits{.connectRate = 1, .connectBurst = 1});
    sockaddr_storage a = Peer("192.0.2.7");
    sockaddr_storage b = Peer("192.0.2.8");
    EXPECT_FALSE(rate.DueReport(a, kStart)) << "nothing refused yet";
    ASSERT_TRUE(rate.Admit(a, kStart));
    ASSERT_FALSE(rate.Admit(a, kStart));
    EXPECT_EQ(rate.DueReport(a, kStart), 1u);
    ASSERT_FALSE(rate.Admit(a, kStart + 100ms));
    ASSERT_FALSE(rate.Admit(a, kStart + 200ms));
    EXPECT_FALSE(rate.DueReport(a, kStart + 200ms)) << "within the second";
    ASSERT_TRUE(rate.Admit(b, kStart + 200ms));
    ASSERT_FALSE(rate.Admit(b, kStart + 200ms));
    EXPECT_EQ(rate.DueReport(b, kStart + 200ms), 1u) << "another address has its own second";
    // Only 0.9 of a connect has been refilled since the start, so this is still refused.
    ASSERT_FALSE(rate.Admit(a, kStart + 900ms));
    // Counts the refusals at 100, 200 and 900 ms; the one at the start was already handed out by
    // the first report and is not repeated.
    EXPECT_EQ(rate.DueReport(a, kStart + 1s), 3u) << "the ones held back are counted";
}

// A flood of new addresses, as from a /48 of IPv6 or many hosts, must not
// grow the table without end, and must not cost a known address its bucket
// while it is still being limited.
TEST(ConnectRateTest, ManyAddressesStayBoundedAndALimitedOneStaysLimited) {
    ConnectRate rate(net::Limits{.connectRate = 1, .connectBurst = 5});
    sockaddr_storage churner = Peer("198.51.100.1");
    EXPECT_EQ(Admitted(rate, churner, 10, kStart), 5);
    Clock::time_point now = kStart;
    // Three times as many distinct addresses as the table may hold, one microsecond apart, so
    // hardly anything refills and making room cannot rely on full buckets alone.
    for (uint32_t i = 0; i < 3 * ConnectRate::kMaxAddresses; ++i) {
        sockaddr_storage peer{};
        auto& in = reinterpret_cast<sockaddr_in&>(peer);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(0x0A000000u + i);
        now += 1us;
        rate.Admit(peer, now);
        // Emptied again and again so that sweeps find it not full.
        if (i % 1000 == 0)
            Admitted(rate, churner, 5, now);
        ASSERT_LE(rate.Tracked(), ConnectRate::kMaxAddresses);
    }
    // Had the churner lost its bucket since it was last emptied, it would start again with a burst
    // of 5 and be admitted here.
    EXPECT_EQ(Admitted(rate, churner, 1, now), 0);
}

TEST(ConnectRateTest, FullBucketsAreForgotten) {
    ConnectRate rate(net::Limits{.connectRate = 100, .connectBurst = 2});
    for (uint32_t i = 0; i < 5000; ++i) {
        sockaddr_storage peer{};
        auto& in = reinterpret_cast<sockaddr_in&>(peer);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(0x0A000000u + i);
        // Each address connects once, 20 ms apart: full again long before
        // the next sweep.
        rate.Admit(peer, kStart + i * 20ms);
    }
    // One connect refills in 10 ms at 100 a second. A full bucket admits just what a new one
    // would, so dropping it changes nothing for that address, and far fewer than 5000 remain.
    EXPECT_LE(rate.Tracked(), 1024u);
}

TEST(PeerAddressTextTest, NamesBothFamiliesAndTheLineNamesTheRate) {
    EXPECT_EQ(net::PeerAddressText(Peer("192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(net::PeerAddressText(Peer("2001:db8::1")), "2001:db8::1");
    ConnectRate rate(net::Limits{.connectRate = 2.5});
    EXPECT_EQ(rate.ReportLine(Peer("2001:db8::1"), 3),
              "connects from 2001:db8::1 refused: more than 2.5 a second (3 since the last line)");
}

} // namespace
} // namespace test
