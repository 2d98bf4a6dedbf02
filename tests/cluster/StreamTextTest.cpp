#include "cluster/StreamText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace test {
namespace {

using cluster::PackStreamId;
using cluster::UnpackStreamId;

TEST(StreamTextTest, StreamIdsPackExactlyBelowTwoToThe53AndKeepTheirOrder) {
    struct Case {
        const char* id;
        std::optional<int64_t> packed;
    } cases[] = {
        {"0-0", 0},
        {"0-1", 1},
        {"1-0", 4096},
        {"1797372900000-0", int64_t{1797372900000} * 4096},
        {"1797372900000-4095", int64_t{1797372900000} * 4096 + 4095},
        // A burst past 4095 in one millisecond shares the last number.
        {"1797372900000-70000", int64_t{1797372900000} * 4096 + 4095},
        {"", std::nullopt},
        {"17", std::nullopt},
        {"17-", std::nullopt},
        {"-3", std::nullopt},
        {"a-1", std::nullopt},
        {"1-1x", std::nullopt},
        {"1--1", std::nullopt},
        // Past the year 2248 a packed id would not be exact in a page.
        {"2199023255552-0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(PackStreamId(c.id), c.packed);
        if (c.packed) {
            EXPECT_LT(*c.packed, int64_t{1} << 53);
            EXPECT_EQ(PackStreamId(UnpackStreamId(*c.packed)), c.packed);
        }
    }
    EXPECT_LT(PackStreamId("5-4095"), PackStreamId("6-0"));
    // Ids of the stream and of a history file are told apart.
    EXPECT_TRUE(cluster::IsPackedStreamId(*PackStreamId("1100000000000-0")));
    EXPECT_TRUE(cluster::IsPackedStreamId(*PackStreamId("1797372900000-0")));
    EXPECT_FALSE(cluster::IsPackedStreamId(1));
    EXPECT_FALSE(cluster::IsPackedStreamId(int64_t{1} << 40));
    EXPECT_EQ(UnpackStreamId(4096 * 7 + 3), "7-3");
}

TEST(StreamTextTest, TheRoomsStreamSharesTheRoomsHashSlot) {
    EXPECT_EQ(cluster::HistoryStreamKey("lobby"), "parlan:{lobby}:history");
}

} // namespace
} // namespace test
