/*
 * Checks how sizes written as text and the [Limits] section of an INI file become numbers. One
 * table goes straight to ParseSize, where an unusable text gives nullopt. The other is written to
 * a temporary set.ini and read through ReadLimits, where an unusable value leaves the default in
 * place.
 */
#include "control/LimitSettings.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct SizeCase {
    std::string text;
    std::optional<std::size_t> size;
};

class ParseSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ParseSizeTest, CountsBytesInPowersOf1024) {
    EXPECT_EQ(control::ParseSize(GetParam().text), GetParam().size);
}

// 17179869184G has a number that fits in 64 bits but a product that does not: 2^34 times 2^30 is
// 2^64, one more than the largest 64-bit size. Zero is refused just like a non-number.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSizeTest,
    testing::Values(SizeCase{"268435456", 256 * kMiB}, SizeCase{"256M", 256 * kMiB},
                    SizeCase{"256mib", 256 * kMiB}, SizeCase{"64K", 64 * 1024},
                    SizeCase{"1G", 1024 * kMiB}, SizeCase{"1GiB", 1024 * kMiB},
                    SizeCase{"0", std::nullopt}, SizeCase{"", std::nullopt},
                    SizeCase{"M", std::nullopt}, SizeCase{"-1", std::nullopt},
                    SizeCase{"12Q", std::nullopt}, SizeCase{" 12", std::nullopt},
                    SizeCase{"12 M", std::nullopt}, SizeCase{"1.5G", std::nullopt},
                    SizeCase{"99999999999999999999", std::nullopt},
                    SizeCase{"17179869184G", std::nullopt}));

struct LimitsCase {
    std::string file;
    std::size_t maxQueued;
    bool flood;
};

class ReadLimitsTest : public testing::TestWithParam<LimitsCase> {};

TEST_P(ReadLimitsTest, ReadsTheLimitsSection) {
    TempDir dir;
    std::string path = dir.File("set.ini");
    WriteFile(path, GetParam().file);
    net::Limits limits = control::ReadLimits(path);
    EXPECT_EQ(limits.maxQueued, GetParam().maxQueued);
    EXPECT_EQ(limits.floodLimit, GetParam().flood);
    // Stays 8 MiB in every row, so a changed MaxQueued must not move it.
    EXPECT_EQ(limits.maxQueuedPerConnection, 8 * kMiB);
}

// Flood=no keeps the default true; only Flood=0 turns it off in these rows.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadLimitsTest,
    testing::Values(LimitsCase{"", 256 * kMiB, true},
                    LimitsCase{"[Set]\nPort=2000\n", 256 * kMiB, true},
                    LimitsCase{"[Limits]\nMaxQueued=64M\nFlood=0\n", 64 * kMiB, false},
                    LimitsCase{"[limits]\nmaxqueued = 1G\n", 1024 * kMiB, true},
                    LimitsCase{"[Limits]\nMaxQueued=lots\nFlood=no\n", 256 * kMiB, true},
                    LimitsCase{"[Limits]\nFlood=1\n", 256 * kMiB, true}));

} // namespace
} // namespace test
