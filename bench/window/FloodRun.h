#pragma once

#include "bench/window/WindowLoop.h"

#include <cstddef>
#include <string>

namespace bench {

// What the flooder sends: "#M" texts of 64 bytes, or of 64 to 256 KiB.
enum class FloodTexts { Small, Large };

struct FloodShape {
    View view = View::StateLog;
    FloodTexts texts = FloodTexts::Small;
    bool floodLimit = true;
    double seconds = 10;
    int pingEveryMs = 20;
};

struct FloodFigures {
    bool ok = false;
    std::string failure;
    double floodedMiB = 0; // what the flooder's socket took
    double relayedMiB = 0; // what came back to the flooder: its texts relayed
    std::size_t pings = 0;
    std::size_t lost = 0; // pings that had not come back when the run ended
    double echoP50Ms = 0;
    double echoP99Ms = 0;
    double echoMaxMs = 0;
    double longestStallMs = 0;
    double peakMiB = 0;
};

// One client floods the window's server as fast as its socket takes texts,
// reading what comes back, while a pinger sends a text every pingEveryMs and
// reads as it goes; the pinger's echo times are what a person beside the
// flood would wait.
FloodFigures RunFlood(const FloodShape& shape);

} // namespace bench
