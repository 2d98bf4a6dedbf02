#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

namespace bench {

// Latency histogram with about 1.6 % resolution and a fixed size, so a long
// run at a million arrivals a second costs no memory growth.
class Histogram {
  public:
    void Add(std::int64_t ns);
    std::uint64_t Count() const { return count_; }
    std::int64_t Max() const { return max_; }
    // The value below which the fraction q of the samples lies (0 when empty).
    std::int64_t Quantile(double q) const;

  private:
    static constexpr int kLinear = 128;
    static constexpr int kSubBits = 6;
    static constexpr int kBuckets = kLinear + (63 - 7) * (1 << kSubBits);
    static int BucketOf(std::uint64_t ns);
    static std::int64_t ValueOf(int bucket);

    std::array<std::uint64_t, kBuckets> buckets_{};
    std::uint64_t count_ = 0;
    std::int64_t max_ = 0;
};

// Busy ticks of one core from /proc/stat: every field but idle and iowait.
std::optional<std::uint64_t> CoreBusyTicks(int cpu);
// utime + stime of a process from /proc/PID/stat.
std::optional<std::uint64_t> ProcessCpuTicks(pid_t pid);
// VmRSS of a process in bytes.
std::optional<std::uint64_t> ResidentBytes(pid_t pid);
double TicksToSeconds(std::uint64_t ticks);

// One "RESULT key=value ..." line that bench/compare reads.
class ResultLine {
  public:
    explicit ResultLine(const std::string& scenario);
    template <class T> ResultLine& Add(const char* key, const T& value) {
        out_ << ' ' << key << '=' << value;
        return *this;
    }
    ResultLine& Add(const char* key, double value);
    std::string Str() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

} // namespace bench
