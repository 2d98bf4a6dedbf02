// Many connections that never speak: what each costs the server in memory.
#include "bench/load/Scenarios.h"
#include "bench/load/Stats.h"
#include "bench/load/Swarm.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace parlan::bench {

namespace {

// Reads and drops everything: polls left unread would sit in the server's
// queues and count as its memory.
class Discard : public SwarmHandler {
  public:
    void received(std::size_t, std::string_view, std::int64_t) override {}
};

// -1 when unknown.
double residentKiB(std::optional<pid_t> pid) {
    std::optional<std::uint64_t> bytes = pid ? residentBytes(*pid) : std::nullopt;
    return bytes ? double(*bytes) / 1024 : -1.0;
}

} // namespace

int runIdle(const Options& options) {
    auto port = std::uint16_t(options.integer("--port", 1, 65535));
    auto count = std::size_t(options.integer("-N", 1, 1'000'000, 10000));
    std::optional<pid_t> pid;
    if (options.has("--server-pid"))
        pid = pid_t(options.integer("--server-pid", 1, 1 << 30));
    std::int64_t settleNs = options.integer("--settle-ms", 1, 60000, 1000) * 1'000'000;
    double timeout = options.seconds("--timeout", 600);

    std::uint64_t limit = raiseFileLimit();
    if (limit < count + 16)
        throw std::runtime_error("the open-file limit " + std::to_string(limit) +
                                 " is too low for " + std::to_string(count) + " connections");
    double before = residentKiB(pid);

    Swarm swarm(port, pacingFrom(options));
    Discard discard;
    std::int64_t start = nowNs();
    swarm.open(count);
    auto settled = [&] {
        return swarm.allConnected() && nowNs() - swarm.lastReceiveNs() >= settleNs;
    };
    if (!swarm.pumpUntil(discard, settled, start + std::int64_t(timeout * 1e9), 50))
        throw std::runtime_error(swarm.failed() ? swarm.error()
                                                : std::to_string(swarm.connectedCount()) +
                                                      " connected, traffic still going at the "
                                                      "deadline");
    // The traffic ended one settle period ago.
    double settleSeconds = std::max(0.0, double(nowNs() - settleNs - start) / 1e9);
    double after = residentKiB(pid);
    double perConnection =
        before >= 0 && after >= 0 ? (after - before) * 1024 / double(count) : -1.0;

    ResultLine line("idle");
    line.add("connections", count)
        .add("rss_before_kib", before)
        .add("rss_after_kib", after)
        .add("bytes_per_conn", perConnection)
        .add("settle_s", settleSeconds)
        .add("bytes_received", swarm.bytesReceived());
    std::printf("%s\n", line.str().c_str());
    std::printf("# idle N=%zu: server memory %.0f bytes per connection, traffic over after %.1f s "
                "(%llu bytes received)\n",
                count, perConnection, settleSeconds,
                static_cast<unsigned long long>(swarm.bytesReceived()));
    return 0;
}

} // namespace parlan::bench
