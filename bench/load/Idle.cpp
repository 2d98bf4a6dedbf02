// Many connections that never speak: what each costs the server in memory.
#include "bench/load/Scenarios.h"
#include "bench/load/Stats.h"
#include "bench/load/Swarm.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

// Reads and drops everything: polls left unread would sit in the server's
// queues and count as its memory.
class Discard : public SwarmHandler {
  public:
    // The swarm has already taken the bytes off the socket by now, so there is nothing left to do.
    void Received(std::size_t, std::string_view, std::int64_t) override {}
};

// -1 when unknown.
double ResidentKiB(std::optional<pid_t> pid) {
    std::optional<std::uint64_t> bytes = pid ? ResidentBytes(*pid) : std::nullopt;
    return bytes ? double(*bytes) / 1024 : -1.0;
}

} // namespace

int RunIdle(const ToolOptions& options) {
    auto port = std::uint16_t(options.Integer("--port", 1, 65535));
    auto count = std::size_t(options.Integer("-N", 1, 1'000'000, 10000));
    std::optional<pid_t> pid;
    if (options.Has("--server-pid"))
        pid = pid_t(options.Integer("--server-pid", 1, 1 << 30));
    std::int64_t settleNs = options.Integer("--settle-ms", 1, 60000, 1000) * 1'000'000;
    double timeout = options.Seconds("--timeout", 600);

    std::uint64_t limit = RaiseFileLimit();
    // 16 descriptors are kept for the program's own needs. Stopping here is clearer than running
    // out halfway through the connections.
    if (limit < count + 16)
        throw std::runtime_error("the open-file limit " + std::to_string(limit) +
                                 " is too low for " + std::to_string(count) + " connections");
    // Read before the first connection opens, so that the later difference covers just what the
    // connections added.
    double before = ResidentKiB(pid);

    Swarm swarm(port, PacingFrom(options));
    Discard discard;
    std::int64_t start = NowNs();
    swarm.Open(count);
    // Silence matters as much as being connected: the server's memory may still be changing while
    // it talks to new clients.
    auto settled = [&] {
        return swarm.AllConnected() && NowNs() - swarm.LastReceiveNs() >= settleNs;
    };
    // Tells a broken swarm from one that is merely too slow or still busy at the deadline.
    if (!swarm.PumpUntil(discard, settled, start + std::int64_t(timeout * 1e9), 50))
        throw std::runtime_error(swarm.Failed() ? swarm.Error()
                                                : std::to_string(swarm.ConnectedCount()) +
                                                      " connected, traffic still going at the "
                                                      "deadline");
    // The traffic ended one settle period ago.
    double settleSeconds = std::max(0.0, double(NowNs() - settleNs - start) / 1e9);
    // The swarm is still open at this point; closing it first would let the server give memory
    // back.
    double after = ResidentKiB(pid);
    // Growth from 40960 to 140960 KiB over 10000 connections is 10240 bytes each. If either
    // reading is unknown the result is -1.
    double perConnection =
        before >= 0 && after >= 0 ? (after - before) * 1024 / double(count) : -1.0;

    ResultLine line("idle");
    line.Add("connections", count)
        .Add("rss_before_kib", before)
        .Add("rss_after_kib", after)
        .Add("bytes_per_conn", perConnection)
        .Add("settle_s", settleSeconds)
        .Add("bytes_received", swarm.BytesReceived());
    std::printf("%s\n", line.Str().c_str());
    std::printf("# idle N=%zu: server memory %.0f bytes per connection, traffic over after %.1f s "
                "(%llu bytes received)\n",
                count, perConnection, settleSeconds,
                static_cast<unsigned long long>(swarm.BytesReceived()));
    return 0;
}

} // namespace bench
