#pragma once

#include "net/Counters.h"
#include "relay/Counters.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace server {

// One scrape's figures, copied from where each is counted.
struct MetricsFigures {
    net::Counters connections;
    std::size_t queued = 0;
    std::size_t queuedPeak = 0;
    relay::Counters relay;
    // In a room: whether its link to Redis is up.
    std::optional<bool> clusterLinkUp;
    // With a history: entries written and lost, counted on its writer's thread.
    struct History {
        uint64_t written = 0;
        uint64_t lost = 0;
    };
    std::optional<History> history;
    // Seconds since the epoch.
    double startTime = 0;
};

// The figures in Prometheus' text format.
std::string MetricsText(const MetricsFigures& figures);

// When this process started, in seconds since the epoch.
double ProcessStartTime();

} // namespace server
