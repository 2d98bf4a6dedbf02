#pragma once

#include "bench/load/Options.h"
#include "bench/load/Swarm.h"

namespace parlan::bench {

inline SwarmPacing pacingFrom(const Options& options) {
    SwarmPacing pacing;
    pacing.maxPending = std::size_t(options.integer("--pending", 1, 100000, 256));
    pacing.waitGreeting = options.has("--wait-greeting");
    pacing.quickAck = options.has("--quickack");
    return pacing;
}

// Each returns the process exit code and prints its RESULT line on stdout.
int runFanout(const Options& options);
int runJoin(const Options& options);
int runIdle(const Options& options);

} // namespace parlan::bench
