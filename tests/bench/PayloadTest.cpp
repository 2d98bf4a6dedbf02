/*
 * Checks that bench frames can be found again in a byte stream, and that latency quantiles come
 * out close enough. Frame builds a tagged payload, and Scan pushes a stream through one
 * FrameScanner in pieces, with a carry string that takes unfinished bytes from one Feed to the
 * next. The scanner tests compare the stamps found and the count of skipped bytes. The histogram
 * test compares quantiles with those of the sorted samples.
 */
#include "bench/load/Payload.h"
#include "bench/load/Stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace test {
using namespace bench;

namespace {

constexpr std::size_t kBytes = 40;

// Makes one frame of 42 bytes, the tag and a payload of kBytes. The send time follows from seq, so
// seq 42 gives 1'000'000'000'042.
std::string Frame(std::uint32_t sender, std::uint32_t seq) {
    return "#M" + MakePayload(Stamp{sender, seq, 1'000'000'000'000 + seq}, kBytes);
}

// Feeds the stream in pieces cut at the given offsets and collects what was found.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
Scan(const std::string& stream, std::vector<std::size_t> cuts, std::uint64_t* skipped = nullptr) {
    FrameScanner scanner("#M", kBytes, 0);
    std::string carry;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    // The end of the stream is the last cut, so the tail is fed too. Cuts must ascend, since cut -
    // from is unsigned.
    cuts.push_back(stream.size());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        scanner.Feed(carry, std::string_view(stream).substr(from, cut - from),
                     [&](const Stamp& s) { found.emplace_back(s.sender, s.seq); });
        from = cut;
    }
    if (skipped)
        *skipped = scanner.SkippedBytes();
    return found;
}

TEST(FrameScanner, FindsEveryFrameHoweverTheStreamIsCut) {
    std::string stream = Frame(1, 0) + Frame(2, 0) + Frame(1, 1);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> want{{1, 0}, {2, 0}, {1, 1}};
    EXPECT_EQ(Scan(stream, {}), want);
    // Three frames make 126 bytes, so the cut runs from 1 to 125 and also falls inside tags and on
    // frame borders.
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        EXPECT_EQ(Scan(stream, {cut}), want) << "cut at " << cut;
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i)
        everyByte.push_back(i);
    EXPECT_EQ(Scan(stream, everyByte), want);
}

TEST(FrameScanner, SkipsWhatIsNotAFrame) {
    struct Case {
        const char* name;
        std::string stream;
        std::uint64_t skipped;
    };
    std::string f = Frame(3, 7);
    std::string marker = "#M@pl:";
    // The counts are the bytes before the frame: "#Ualpha;beta;" is 2 + 6 + 5 = 13, and the marker
    // with "zzzz" is 6 + 4 = 10.
    const Case cases[] = {
        // The trailing poll could still be the start of a frame, so it waits.
        {"polls around a frame", "#N#N" + f + "#N", 4},
        {"a user list before a frame", "#Ualpha;beta;" + f, 13},
        {"a frame-like start with bad fields", marker + "zzzz" + f, 10},
        {"a chat text of another client", "#Mhello" + f, 7},
    };
    for (const Case& c : cases) {
        std::uint64_t skipped = 0;
        auto found = Scan(c.stream, {}, &skipped);
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0], std::make_pair(3u, 7u)) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
    }
}

TEST(FrameScanner, KeepsAnUnfinishedFrameForTheNextRead) {
    std::string f = Frame(0, 42);
    FrameScanner scanner("#M", kBytes, 0);
    std::string carry;
    int found = 0;
    scanner.Feed(carry, f.substr(0, 10), [&](const Stamp&) { ++found; });
    EXPECT_EQ(found, 0);
    // The carry must hold the first 10 bytes unchanged, as the second Feed brings just the other
    // 32.
    EXPECT_EQ(carry, f.substr(0, 10));
    scanner.Feed(carry, f.substr(10), [&](const Stamp& s) {
        ++found;
        EXPECT_EQ(s.seq, 42u);
        EXPECT_EQ(s.sentNs, 1'000'000'000'042);
    });
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(carry.empty());
}

TEST(Payload, HasTheAskedLengthAndNoTagInside) {
    for (std::size_t bytes : {kMinPayload, std::size_t(64), std::size_t(1000)}) {
        // Large field values make long numbers, which must still fit into kMinPayload bytes.
        std::string p = MakePayload(Stamp{0xffff, 0xffffffff, 0x7fffffffffffffff}, bytes);
        EXPECT_EQ(p.size(), bytes);
        EXPECT_EQ(p.find('#'), std::string::npos);
    }
}

TEST(Histogram, QuantilesStayWithinTwoPercentOfTheExactOnes) {
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> latency(11.0, 1.5); // around 60 us, long tail
    Histogram h;
    std::vector<std::int64_t> samples;
    for (int i = 0; i < 100000; ++i) {
        auto ns = std::int64_t(latency(random));
        samples.push_back(ns);
        h.Add(ns);
    }
    std::sort(samples.begin(), samples.end());
    for (double q : {0.0, 0.5, 0.9, 0.99, 0.999}) {
        // The index is cut down to a whole number: q = 0.5 gives 49999.5 and so sample 49999. The
        // + 1 in the tolerance below leaves room for rounding when the exact value is small.
        double exact = double(samples[std::size_t(q * double(samples.size() - 1))]);
        EXPECT_NEAR(double(h.Quantile(q)), exact, exact * 0.02 + 1) << "q=" << q;
    }
    EXPECT_EQ(h.Max(), samples.back());
    EXPECT_EQ(h.Quantile(1.0), samples.back());
    EXPECT_EQ(Histogram().Quantile(0.5), 0);
}

} // namespace
} // namespace test
