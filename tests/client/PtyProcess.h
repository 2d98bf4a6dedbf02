#pragma once

#include "tests/client/Screen.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace test {

using namespace std::chrono_literals;

// A program on a pseudo-terminal of 100 x 30, as a person would run it:
// keys go in, and everything the program writes to the terminal comes out.
// Every wait has a deadline; the destructor kills the program if it runs.
class PtyProcess {
  public:
    PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Type(std::string_view keys);
    // Reads until `text` shows up from `from` on; false at the deadline or when
    // the terminal closes first.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = 10s,
                       size_t from = 0);
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);
    const std::string& Output() const { return output_; }
    const Screen& Shown() const { return screen_; }
    // Reads until the screen shows `text`.
    bool WaitForScreen(std::string_view text, std::chrono::milliseconds timeout = 10s);

  private:
    bool Pump(int timeoutMs);
    bool Wait(const std::function<bool()>& found, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int master_ = -1;
    std::optional<int> status_;
    std::string output_;
    Screen screen_{30, 100};
};

} // namespace test
