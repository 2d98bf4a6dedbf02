#include "net/FloodLimit.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using net::FloodLimit;
using net::TokenBucket;
using namespace std::chrono_literals;

struct BucketCase {
    const char* name;
    double taken;                       // all at once, at the start
    TokenBucket::Clock::duration after; // when the wait is asked
    TokenBucket::Clock::duration wait;
};

// 10 tokens a second, burst 20.
class TokenBucketTest : public testing::TestWithParam<BucketCase> {};

TEST_P(TokenBucketTest, WaitsUntilTheDebtIsPaid) {
    const BucketCase& c = GetParam();
    TokenBucket::Clock::time_point start{};
    TokenBucket bucket(10, 20, start);
    bucket.Take(c.taken, start);
    auto wait = bucket.Wait(start + c.after);
    EXPECT_NEAR(std::chrono::duration<double>(wait).count(),
                std::chrono::duration<double>(c.wait).count(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenBucketTest,
                         testing::Values(BucketCase{"WithinTheBurst", 20, 0s, 0s},
                                         BucketCase{"OneOverTheBurst", 21, 0s, 100ms},
                                         BucketCase{"DebtOfABigRead", 30, 0s, 1s},
                                         BucketCase{"PartlyPaidMeanwhile", 30, 400ms, 600ms},
                                         BucketCase{"PaidOff", 30, 1s, 0s}),
                         [](const auto& info) { return info.param.name; });

TEST(TokenBucketTest, RefillStopsAtTheBurst) {
    TokenBucket::Clock::time_point start{};
    TokenBucket bucket(10, 20, start);
    // An hour idle still allows only the burst.
    bucket.Take(21, start + 1h);
    EXPECT_EQ(bucket.Wait(start + 1h), 100ms);
}

// A person's chat never waits; a flood does, on texts or on bytes.
TEST(FloodLimitTest, TextsAndBytesEachHaveTheirBurst) {
    TokenBucket::Clock::time_point start{};
    FloodLimit texts(start);
    for (int i = 0; i < 200; ++i)
        texts.Charge(10, start);
    EXPECT_EQ(texts.Wait(start), 0s);
    texts.Charge(10, start);
    EXPECT_EQ(texts.Wait(start), 20ms);
    // 50 texts a second keep it going.
    for (int i = 1; i <= 50; ++i)
        texts.Charge(10, start + i * 20ms);
    EXPECT_EQ(texts.Wait(start + 1s), 20ms);

    FloodLimit bytes(start);
    bytes.Charge(4 << 20, start);
    EXPECT_EQ(bytes.Wait(start), 0s);
    bytes.Charge(256 << 10, start);
    EXPECT_EQ(bytes.Wait(start), 1s);
}

} // namespace
} // namespace test
