#include "cluster/SharedBans.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace test {
namespace {

using namespace std::chrono_literals;

struct EntryCase {
    std::string field;
    std::string value;
    // What the entry reads back as, field and value; empty: skipped.
    std::string read;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.field << " = " << c.value;
}

class SharedBanEntryTest : public testing::TestWithParam<EntryCase> {};

// What another node, or anybody with the Redis password, wrote is read as
// strictly as a command line; a skipped entry says why.
TEST_P(SharedBanEntryTest, OnlyEntriesInTheWrittenFormAreTaken) {
    std::string error;
    std::optional<admin::Ban> ban =
        cluster::ParseSharedBan(GetParam().field, GetParam().value, &error);
    if (GetParam().read.empty()) {
        EXPECT_FALSE(ban);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ban) << error;
    EXPECT_EQ(cluster::SharedBanField(*ban) + " " + cluster::SharedBanValue(*ban), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SharedBanEntryTest,
    testing::Values(EntryCase{"192.0.2.1", "-", "192.0.2.1 -"},
                    EntryCase{"10.0.0.0/8", "1800000000", "10.0.0.0/8 1800000000"},
                    EntryCase{"2001:db8::/32", "-", "2001:db8::/32 -"},
                    // Not as written: host bits set, a prefix on a single address.
                    EntryCase{"10.0.0.1/8", "-", ""}, EntryCase{"192.0.2.1/32", "-", ""},
                    EntryCase{"192.0.2.300", "-", ""}, EntryCase{"", "-", ""},
                    EntryCase{"host.example", "-", ""}, EntryCase{"192.0.2.1 ", "-", ""},
                    EntryCase{"192.0.2.1\x1b[2J", "-", ""},
                    // End times: positive whole seconds, nothing around them.
                    EntryCase{"192.0.2.1", "", ""}, EntryCase{"192.0.2.1", "0", ""},
                    EntryCase{"192.0.2.1", "-5", ""}, EntryCase{"192.0.2.1", "+5", ""},
                    EntryCase{"192.0.2.1", "12s", ""}, EntryCase{"192.0.2.1", " 12", ""},
                    EntryCase{"192.0.2.1", "99999999999999999999", ""},
                    EntryCase{"192.0.2.1", "--", ""}));

} // namespace
} // namespace test
