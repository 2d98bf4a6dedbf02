#pragma once

#include "bench/window/ChatDriver.h"
#include "bench/window/WindowLoop.h"

#include <cstdint>
#include <string>

namespace bench {

struct WindowFigures {
    bool ok = false;
    std::string failure;
    double seconds = 0;
    double peakMiB = 0;   // VmHWM during the chat
    double growthMiB = 0; // that peak over the resident size when the chat began
    double longestStallMs = 0;
    double longestStallEndMs = 0; // counted from the start of the chat
    double p99BeatMs = 0;
    double maxEchoMs = 0;
    double stopMs = 0;   // Stop, which empties the full views
    int scrolledTo = -1; // the log's scroll bar at the end: 0 shows the newest line
};

// A fresh main window with `view` selected and the server started on a port the
// system picks; shape.texts chat texts are relayed through it while the
// window's event loop runs and a heartbeat watches it. The log is checked
// afterwards: every text kept, the newest on top.
WindowFigures RunWindow(View view, ChatShape shape);

} // namespace bench
