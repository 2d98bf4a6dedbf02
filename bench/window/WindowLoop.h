#pragma once

#include "net/Limits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class TForm1;

namespace bench {

class Heartbeat;

enum class View { UserList, StateLog };

// Shows the form with `view` selected and starts its server on a port the
// system picks: the port, or 0 with failure saying why.
std::uint16_t ShowAndStart(TForm1& form, View view, const net::Limits& limits,
                           std::string& failure);

// Runs work on its own thread while this thread's event loop serves the
// window, watched by heartbeat. onBeat, when given, runs in the loop every
// few milliseconds while the work goes on.
void RunBesideLoop(const std::function<void()>& work, Heartbeat& heartbeat,
                   const std::function<void()>& onBeat = {});

double MsSince(std::chrono::steady_clock::time_point start);

// For the length of one run, every error box the window shows is noted and
// accepted at once; a load that keeps the server healthy shows none.
class ErrorBoxes {
  public:
    ErrorBoxes();
    ~ErrorBoxes();
    ErrorBoxes(const ErrorBoxes&) = delete;
    ErrorBoxes& operator=(const ErrorBoxes&) = delete;

    // What the boxes said, as a run's failure; empty when none was shown.
    std::string Failure() const;

  private:
    std::string texts_;
};

} // namespace bench
