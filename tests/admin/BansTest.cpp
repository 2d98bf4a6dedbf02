/*
 * Tests the ban list from the text of a network to the file that keeps it. Table-driven cases
 * cover parsing and prefix matching; the tests after them cover expiry, exact removal, durations,
 * reopening the file and taking over a room's list. Times are passed in as arguments, so expiry is
 * checked without waiting. Tests that use a file make their own temporary folder.
 */
#include "admin/Bans.h"
#include "admin/SqliteBanStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace test {
namespace {

using admin::Ban;
using admin::Bans;
using admin::ParseAddress;
using admin::ParseNetwork;
using namespace std::chrono_literals;

struct NetworkCase {
    std::string written;
    std::optional<std::string> shown; // nothing: refused
};

// GoogleTest finds this by the argument's type and prints the written network in a failure instead
// of the bytes of the struct.
void PrintTo(const NetworkCase& c, std::ostream* os) {
    *os << c.written;
}

class NetworkTextTest : public testing::TestWithParam<NetworkCase> {};

// Host bits are cleared, so "unban" finds a ban whichever host was written.
TEST_P(NetworkTextTest, ParsesToTheCanonicalForm) {
    std::optional<admin::Network> network = ParseNetwork(GetParam().written);
    // An assertion that ends the test, because the comparison below dereferences shown, which is
    // empty for a refused text.
    ASSERT_EQ(network.has_value(), GetParam().shown.has_value());
    if (network) {
        EXPECT_EQ(network->Text(), *GetParam().shown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NetworkTextTest,
    testing::Values(
        NetworkCase{"192.0.2.7", "192.0.2.7"}, NetworkCase{"192.0.2.7/32", "192.0.2.7"},
        NetworkCase{"192.0.2.7/24", "192.0.2.0/24"}, NetworkCase{"10.200.3.4/9", "10.128.0.0/9"},
        NetworkCase{"0.0.0.0/0", "0.0.0.0/0"}, NetworkCase{"2001:db8::1", "2001:db8::1"},
        NetworkCase{"2001:db8:abcd::1/33", "2001:db8:8000::/33"}, NetworkCase{"::/0", "::/0"},
        // The mapped form of an IPv4 address is that address.
        NetworkCase{"::ffff:192.0.2.7", "192.0.2.7"},
        NetworkCase{"::ffff:192.0.2.7/120", "192.0.2.0/24"},
        NetworkCase{"192.0.2.7/33", std::nullopt}, NetworkCase{"2001:db8::/129", std::nullopt},
        NetworkCase{"192.0.2.7/", std::nullopt}, NetworkCase{"192.0.2.7/-1", std::nullopt},
        NetworkCase{"192.0.2.7/8x", std::nullopt}, NetworkCase{"192.0.2", std::nullopt},
        NetworkCase{"host.example", std::nullopt}, NetworkCase{"", std::nullopt}));

struct CoverCase {
    std::string network;
    std::string address;
    bool covered;
};

void PrintTo(const CoverCase& c, std::ostream* os) {
    *os << c.network << " / " << c.address;
}

class CoverTest : public testing::TestWithParam<CoverCase> {};

TEST_P(CoverTest, PrefixDecides) {
    Bans bans;
    // Must succeed before the check below means anything: with no ban stored, every case that
    // expects false would pass.
    ASSERT_TRUE(bans.Add({*ParseNetwork(GetParam().network), std::nullopt}).ok);
    EXPECT_EQ(bans.Covers(*ParseAddress(GetParam().address)), GetParam().covered);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, CoverTest,
                         testing::Values(CoverCase{"192.0.2.7", "192.0.2.7", true},
                                         CoverCase{"192.0.2.7", "192.0.2.8", false},
                                         CoverCase{"192.0.2.0/24", "192.0.2.255", true},
                                         CoverCase{"192.0.2.0/24", "192.0.3.0", false},
                                         // A prefix that ends inside a byte.
                                         CoverCase{"10.128.0.0/9", "10.255.1.1", true},
                                         CoverCase{"10.128.0.0/9", "10.127.255.255", false},
                                         CoverCase{"0.0.0.0/0", "203.0.113.9", true},
                                         CoverCase{"0.0.0.0/0", "2001:db8::1", false},
                                         CoverCase{"2001:db8::/32", "2001:db8:ffff::1", true},
                                         CoverCase{"2001:db8::/32", "2001:db9::1", false},
                                         CoverCase{"2001:db8::/33", "2001:db8:7fff::1", true},
                                         CoverCase{"2001:db8::/33", "2001:db8:8000::1", false},
                                         // An IPv4 client of a "::" listener arrives mapped.
                                         CoverCase{"192.0.2.0/24", "::ffff:192.0.2.9", true},
                                         CoverCase{"::ffff:192.0.2.9", "192.0.2.9", true},
                                         CoverCase{"::1", "127.0.0.1", false}));

// Builds a peer address in the form a socket call would fill in. The caller gives one of the two
// texts and null for the other; v4 is used when it is not null. The port stays zero.
sockaddr_storage Peer(const char* v4, const char* v6) {
    sockaddr_storage storage{};
    if (v4) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        inet_pton(AF_INET, v4, &in.sin_addr);
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, v6, &in6.sin6_addr);
    }
    return storage;
}

TEST(BansTest, CoversPeersOfBothFamiliesAndNoOtherFamily) {
    Bans bans;
    bans.Add({*ParseNetwork("198.51.100.0/24"), std::nullopt});
    bans.Add({*ParseNetwork("2001:db8::/48"), std::nullopt});
    EXPECT_TRUE(bans.Covers(Peer("198.51.100.20", nullptr)));
    EXPECT_TRUE(bans.Covers(Peer(nullptr, "::ffff:198.51.100.20")));
    // A /48 fixes the first three groups, 2001:db8:0, and leaves the fourth free, so this address
    // is inside; the next one differs in the third group and is outside.
    EXPECT_TRUE(bans.Covers(Peer(nullptr, "2001:db8:0:1::5")));
    EXPECT_FALSE(bans.Covers(Peer(nullptr, "2001:db8:1::5")));
    // A Unix socket's peer has no IP address for a network to match.
    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    EXPECT_FALSE(bans.Covers(local));
}

TEST(BansTest, ExpiryEndsTheBanAndLaterBanOnTheSameNetworkReplacesIt) {
    auto now = admin::WallClock::now();
    Bans bans;
    admin::Network network = *ParseNetwork("192.0.2.0/24");
    bans.Add({network, now + 10min}, now);
    EXPECT_TRUE(bans.Covers(*ParseAddress("192.0.2.1"), now + 9min));
    // The end itself is outside the ban: it still holds at nine minutes and is over at exactly
    // ten.
    EXPECT_FALSE(bans.Covers(*ParseAddress("192.0.2.1"), now + 10min));
    EXPECT_TRUE(bans.List(now + 11min).empty());

    // The ban without an end replaces the one of an hour on the same network. One entry must
    // remain, and cover the address at 1000 hours, which it could not if the first end had stayed.
    bans.Add({network, now + 1h}, now);
    bans.Add({network, std::nullopt}, now);
    ASSERT_EQ(bans.List(now).size(), 1u);
    EXPECT_TRUE(bans.Covers(*ParseAddress("192.0.2.1"), now + 1000h));
}

TEST(BansTest, UnbanNeedsTheExactNetwork) {
    Bans bans;
    bans.Add({*ParseNetwork("192.0.2.0/24"), std::nullopt});
    // A part of the banned network, be it a /25 or a single address, does not lift the /24.
    EXPECT_FALSE(bans.Remove(*ParseNetwork("192.0.2.0/25")).ok);
    EXPECT_FALSE(bans.Remove(*ParseNetwork("192.0.2.1")).ok);
    EXPECT_TRUE(bans.Remove(*ParseNetwork("192.0.2.99/24")).ok);
    EXPECT_FALSE(bans.Covers(*ParseAddress("192.0.2.1")));
    EXPECT_EQ(bans.Remove(*ParseNetwork("192.0.2.0/24")).error, "no ban on 192.0.2.0/24");
}

TEST(DurationTest, CountAndUnit) {
    using std::chrono::seconds;
    // Refused are a zero count, a missing count or unit, an unknown unit, a sign and a fraction.
    // 99999999999d would be about 8.6e15 seconds, far beyond the roughly 9.2e9 that a 64-bit count
    // of nanoseconds can hold.
    const std::pair<const char*, std::optional<seconds>> cases[] = {
        {"30s", seconds(30)},   {"10m", seconds(600)},   {"2h", seconds(7200)},
        {"1d", seconds(86400)}, {"1w", seconds(604800)}, {"0m", std::nullopt},
        {"m", std::nullopt},    {"10", std::nullopt},    {"10x", std::nullopt},
        {"-5m", std::nullopt},  {"1.5h", std::nullopt},  {"99999999999d", std::nullopt},
        {"", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(admin::ParseDuration(text), expected) << text;
}

// Bans, their end times and the removal of one outlive the process; one
// that expired meanwhile does not come back.
TEST(SqliteBanStoreTest, BansSurviveReopeningAndExpiredOnesAreDropped) {
    TempDir dir;
    const std::string path = dir.File("bans.db");
    auto now = admin::WallClock::now();
    {
        // The block ends the life of the first list and store before the file is opened again, so
        // what is found later can only come from the file. The list is declared after its store
        // and so is destroyed before it.
        std::string error;
        auto store = admin::SqliteBanStore::Open(path, &error);
        ASSERT_TRUE(store) << error;
        Bans bans(store.get());
        ASSERT_TRUE(bans.Load(now).ok);
        EXPECT_TRUE(bans.Add({*ParseNetwork("192.0.2.0/24"), std::nullopt}, now).ok);
        EXPECT_TRUE(bans.Add({*ParseNetwork("2001:db8::/32"), now + 2h}, now).ok);
        EXPECT_TRUE(bans.Add({*ParseNetwork("198.51.100.1"), now + 10min}, now).ok);
        EXPECT_TRUE(bans.Add({*ParseNetwork("203.0.113.1"), std::nullopt}, now).ok);
        EXPECT_TRUE(bans.Remove(*ParseNetwork("203.0.113.1"), now).ok);
    }
    std::string error;
    auto store = admin::SqliteBanStore::Open(path, &error);
    ASSERT_TRUE(store) << error;
    Bans bans(store.get());
    // Loads as if an hour had passed: the ban of ten minutes has run out and the one of two hours
    // still stands. Of four bans added, one was removed and one expired, which leaves two.
    ASSERT_TRUE(bans.Load(now + 1h).ok);
    std::vector<Ban> list = bans.List(now + 1h);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].network.Text(), "192.0.2.0/24");
    EXPECT_FALSE(list[0].until);
    EXPECT_EQ(list[1].network.Text(), "2001:db8::/32");
    ASSERT_TRUE(list[1].until);
    // Compared in whole seconds, so a fraction of a second lost in storing the end time does not
    // fail the test.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*list[1].until - (now + 2h)).count(),
              0);
    EXPECT_FALSE(bans.Covers(*ParseAddress("198.51.100.1"), now + 1h));
    EXPECT_FALSE(bans.Covers(*ParseAddress("203.0.113.1"), now + 1h));
}

// Writes down each call in order, so a test can check both what the share was told and that it was
// told nothing more.
struct RecordingShare : admin::BanShare {
    void Banned(const Ban& ban) override { told.push_back("ban " + ban.network.Text()); }
    void Unbanned(const admin::Network& network) override {
        told.push_back("unban " + network.Text());
    }
    std::vector<std::string> told;
};

// A room's list replaces the local one in the file too; only what is new or
// changed here is handed back (its connections are closed), and the share
// hears of the operator's changes, never of what came from the room.
TEST(BansAssignTest, TheRoomsListReplacesTheLocalOneAndTheFileFollows) {
    TempDir dir;
    const std::string path = dir.File("bans.db");
    // A fixed time in whole seconds, leaving no fraction to lose in the file; the reopened bans
    // are compared for exact equality below.
    auto now = admin::WallClock::time_point(std::chrono::seconds(1'800'000'000));
    std::string error;
    auto store = admin::SqliteBanStore::Open(path, &error);
    ASSERT_TRUE(store) << error;
    Bans bans(store.get());
    RecordingShare share;
    bans.SetShare(&share);
    bans.Add({*ParseNetwork("192.0.2.1"), std::nullopt}, now);
    bans.Add({*ParseNetwork("192.0.2.2"), now + 1h}, now);
    bans.Add({*ParseNetwork("192.0.2.3"), std::nullopt}, now);
    bans.Remove(*ParseNetwork("192.0.2.3"), now);
    EXPECT_EQ(share.told, (std::vector<std::string>{"ban 192.0.2.1", "ban 192.0.2.2",
                                                    "ban 192.0.2.3", "unban 192.0.2.3"}));

    admin::Assigned assigned = bans.Assign({{*ParseNetwork("192.0.2.2"), now + 2h},
                                            {*ParseNetwork("10.0.0.0/8"), std::nullopt},
                                            {*ParseNetwork("198.51.100.1"), now - 1s}},
                                           now);
    EXPECT_TRUE(assigned.saved.ok) << assigned.saved.error;
    ASSERT_EQ(assigned.added.size(), 2u);
    EXPECT_EQ(assigned.removed, std::vector<admin::Network>{*ParseNetwork("192.0.2.1")});
    EXPECT_EQ(assigned.added[0].network.Text(), "192.0.2.2"); // its end changed
    EXPECT_EQ(assigned.added[1].network.Text(), "10.0.0.0/8");
    // Still the four calls from before Assign. Telling the share of the room's own list would send
    // the room its changes back.
    EXPECT_EQ(share.told.size(), 4u);
    EXPECT_FALSE(bans.Covers(*ParseAddress("192.0.2.1"), now));
    EXPECT_FALSE(bans.Covers(*ParseAddress("198.51.100.1"), now));
    EXPECT_TRUE(bans.Covers(*ParseAddress("10.9.8.7"), now));
    // Assigning the current list again reports nothing as added, so a repeated list gives no
    // reason to close connections.
    EXPECT_TRUE(bans.Assign(bans.List(now), now).added.empty());

    // A second list on the same store starts empty and sees only what Assign wrote to the file.
    Bans reopened(store.get());
    ASSERT_TRUE(reopened.Load(now).ok);
    std::vector<Ban> kept = reopened.List(now);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (Ban{*ParseNetwork("192.0.2.2"), now + 2h}));
    EXPECT_EQ(kept[1], (Ban{*ParseNetwork("10.0.0.0/8"), std::nullopt}));
}

TEST(SqliteBanStoreTest, AFileThatIsNoDatabaseIsRefusedWithTheReason) {
    TempDir dir;
    // The file has to have content: SQLite takes an empty file for a new database, while these
    // bytes lack its header.
    WriteFile(dir.File("bans.db"), std::string(4096, 'x'));
    std::string error;
    EXPECT_FALSE(admin::SqliteBanStore::Open(dir.File("bans.db"), &error));
    EXPECT_NE(error.find("ban file: "), std::string::npos) << error;
    // SQLite creates a missing file but not a missing folder, so this open fails as well.
    EXPECT_FALSE(admin::SqliteBanStore::Open(dir.File("missing/bans.db"), &error));
}

} // namespace
} // namespace test
