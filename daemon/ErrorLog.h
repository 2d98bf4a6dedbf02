#pragma once

#include "daemon/OutputStream.h"
#include "daemon/RepeatFilter.h"

#include <optional>
#include <string>

namespace serverd {

// The daemon's standard error: "parlan-serverd: " and the message, with
// repeats of one text held back to a line a second.
class ErrorLog {
  public:
    explicit ErrorLog(OutputStream& err) : err_(err) {}

    void Report(const std::string& message);
    // Writes the count lines that are due.
    void Tick();
    // Milliseconds until Tick() has something to do; -1 for never.
    int MillisecondsToTick() const;

  private:
    OutputStream& err_;
    RepeatFilter repeats_;
};

} // namespace serverd
