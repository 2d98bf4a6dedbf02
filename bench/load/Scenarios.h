#pragma once

#include "bench/load/Options.h"

namespace parlan::bench {

// Each returns the process exit code and prints its RESULT line on stdout.
int runFanout(const Options& options);
int runJoin(const Options& options);
int runIdle(const Options& options);

} // namespace parlan::bench
