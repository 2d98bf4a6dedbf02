#pragma once

#include <cstddef>

namespace net {

// What one client may cost the server.
struct Limits {
    static constexpr std::size_t kMiB = std::size_t{1} << 20;
    // A connection whose output queue takes more memory than this is closed
    // like a failed send.
    std::size_t maxQueuedPerConnection = 8 * kMiB;
    // Past this much memory in all output queues together, the connections
    // with the largest queues are closed the same way until it fits again.
    std::size_t maxQueued = 256 * kMiB;
    // Reading from a client that sends faster than a person pauses until
    // its token buckets fill again (net/FloodLimit.h).
    bool floodLimit = true;
    // New connections per remote address (net/ConnectRate.h): a second's
    // worth after a burst; a rate of 0 admits every connect.
    double connectRate = 20;
    int connectBurst = 100;
};

} // namespace net
