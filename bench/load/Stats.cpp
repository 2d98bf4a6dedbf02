/*
 * Turns raw measurements into figures for a result line. Latencies go into a histogram of fixed
 * buckets, from which quantiles are read back approximately. CPU and memory use are parsed from
 * /proc text, where an unreadable or short entry gives nullopt instead of a number.
 */
#include "bench/load/Stats.h"

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <vector>

namespace bench {

// Below 128 each nanosecond has its own bucket; above, each power of two is split into 64. For
// 1000 the exponent is 9 and sub is 125 & 63 = 61, giving bucket 128 + 2 * 64 + 61 = 317.
int Histogram::BucketOf(std::uint64_t ns) {
    if (ns < std::uint64_t(kLinear))
        return int(ns);
    int exponent = std::bit_width(ns) - 1; // at least 7
    int sub = int((ns >> (exponent - kSubBits)) & ((1u << kSubBits) - 1));
    return kLinear + (exponent - 7) * (1 << kSubBits) + sub;
}

// Inverse of BucketOf, returning the middle of the bucket: 317 covers 1000 to 1007 and yields
// 1004.
std::int64_t Histogram::ValueOf(int bucket) {
    if (bucket < kLinear)
        return bucket;
    int exponent = (bucket - kLinear) / (1 << kSubBits) + 7;
    std::int64_t sub = (bucket - kLinear) % (1 << kSubBits);
    std::int64_t width = std::int64_t(1) << (exponent - kSubBits);
    std::int64_t low = (std::int64_t(1) << exponent) + sub * width;
    return low + width / 2;
}

void Histogram::Add(std::int64_t ns) {
    if (ns < 0)
        ns = 0;
    ++buckets_[BucketOf(std::uint64_t(ns))];
    ++count_;
    if (ns > max_)
        max_ = ns;
}

std::int64_t Histogram::Quantile(double q) const {
    if (count_ == 0)
        return 0;
    // Ranks count from 1: with 10 samples, q = 0.5 gives rank 5 and q = 1 gives rank 10.
    auto rank = std::uint64_t(q * double(count_ - 1)) + 1;
    std::uint64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        seen += buckets_[b];
        // A bucket's middle can lie above the largest sample, so the result is capped at it.
        if (seen >= rank)
            return std::min(ValueOf(b), max_);
    }
    return max_;
}

namespace {

std::vector<std::uint64_t> NumbersAfter(const std::string& line, std::size_t from) {
    std::vector<std::uint64_t> values;
    std::size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::size_t end = line.find(' ', i);
        if (end == std::string::npos)
            end = line.size();
        if (end > i)
            values.push_back(std::strtoull(line.c_str() + i, nullptr, 10));
        i = end;
    }
    return values;
}

} // namespace

std::optional<std::uint64_t> CoreBusyTicks(int cpu) {
    std::ifstream in("/proc/stat");
    // The trailing space keeps cpu1 from matching the line of cpu10.
    std::string wanted = "cpu" + std::to_string(cpu) + " ";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(wanted, 0) != 0)
            continue;
        // user nice system idle iowait irq softirq steal guest guest_nice;
        // guest time is already inside user and nice, so it is not added again.
        std::vector<std::uint64_t> f = NumbersAfter(line, wanted.size());
        if (f.size() < 8)
            return std::nullopt;
        return f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ProcessCpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The command name may hold spaces and parentheses; fields resume after the last ')'.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // The search starts on the state letter, so parsing begins at the space after it.
    std::vector<std::uint64_t> f = NumbersAfter(line, line.find(' ', close + 2));
    // f[0] is field 4 (ppid); utime and stime are fields 14 and 15.
    if (f.size() < 12)
        return std::nullopt;
    return f[10] + f[11];
}

std::optional<std::uint64_t> ResidentBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return std::nullopt;
}

double TicksToSeconds(std::uint64_t ticks) {
    // Asked once and kept, with 100 as the fallback if sysconf fails.
    static const long hz = sysconf(_SC_CLK_TCK);
    return double(ticks) / double(hz > 0 ? hz : 100);
}

ResultLine::ResultLine(const std::string& scenario) {
    out_ << "RESULT scenario=" << scenario;
}

// Chosen over the template for doubles, so they print with three decimals and never in exponent
// form.
ResultLine& ResultLine::Add(const char* key, double value) {
    out_ << ' ' << key << '=' << std::fixed << std::setprecision(3) << value << std::defaultfloat;
    return *this;
}

} // namespace bench
