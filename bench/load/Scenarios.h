#pragma once

#include "bench/load/Swarm.h"
#include "bench/load/ToolOptions.h"

namespace bench {

inline SwarmPacing PacingFrom(const ToolOptions& options) {
    SwarmPacing pacing;
    pacing.maxPending = std::size_t(options.Integer("--pending", 1, 100000, 256));
    pacing.waitGreeting = options.Has("--wait-greeting");
    pacing.quickAck = options.Has("--quickack");
    return pacing;
}

// Each returns the process exit code and prints its RESULT line on stdout.
int RunFanout(const ToolOptions& options);
int RunJoin(const ToolOptions& options);
int RunIdle(const ToolOptions& options);
int RunChurn(const ToolOptions& options);
int RunSilent(const ToolOptions& options);

} // namespace bench
