#pragma once

#include "daemon/OutputStream.h"
#include "daemon/RepeatFilter.h"

#include <optional>
#include <string>

namespace serverd {

// The daemon's standard error, the journal of a service: "parlan-serverd: "
// and the message, with repeats of one error text held back to a line a second.
class ErrorLog {
  public:
    explicit ErrorLog(OutputStream& err) : err_(err) {}

    void Report(const std::string& message);
    // A line that is not an error (start, connects, disconnects): never held
    // back, so a storm of connections cannot hide them among the repeats.
    void Journal(const std::string& message);
    // Writes the count lines that are due.
    void Tick();
    // Milliseconds until Tick() has something to do; -1 for never.
    int MillisecondsToTick() const;

  private:
    OutputStream& err_;
    RepeatFilter repeats_;
};

} // namespace serverd
