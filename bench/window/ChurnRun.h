#pragma once

#include <cstddef>
#include <string>

namespace bench {

struct ChurnFigures {
    bool ok = false;
    std::string failure;
    std::size_t cycles = 0;
    std::size_t boxesShown = 0;  // opened while the churn ran; none is pressed
    std::size_t mostWaiting = 0; // reports waiting behind the open box, at most
    std::size_t waitingAtEnd = 0;
    double startMiB = 0; // resident when the churn began
    double endMiB = 0;   // and when it ended
    double peakMiB = 0;
};

// Clients connect to the window's server and leave at once by a reset, as
// fast as the system lets them, for `seconds`, while nobody presses OK on
// the error box that opens.
ChurnFigures RunErrorChurn(double seconds);

} // namespace bench
