#pragma once

#include "bench/load/Options.h"
#include "bench/load/Swarm.h"

namespace bench {

inline SwarmPacing PacingFrom(const Options& options) {
    SwarmPacing pacing;
    pacing.maxPending = std::size_t(options.Integer("--pending", 1, 100000, 256));
    pacing.waitGreeting = options.Has("--wait-greeting");
    pacing.quickAck = options.Has("--quickack");
    return pacing;
}

// Each returns the process exit code and prints its RESULT line on stdout.
int RunFanout(const Options& options);
int RunJoin(const Options& options);
int RunIdle(const Options& options);

} // namespace bench
