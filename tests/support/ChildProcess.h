#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace client::test {

using namespace std::chrono_literals;

// A program run with pipes on its standard input, output and error. Every
// wait has a deadline; the destructor kills the program if it still runs.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Write(std::string_view text);
    void CloseInput();
    void Signal(int signal);

    using Check = std::function<bool(std::string_view)>;
    // Reads until `check` holds for the output (or the error output) from
    // `from` on; false if the deadline passes or both pipes close first.
    bool WaitForOutput(const Check& check, std::chrono::milliseconds timeout = 10s,
                       size_t from = 0);
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = 10s,
                       size_t from = 0);
    bool WaitForError(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // The exit status (128 + the signal if one ended it), or nothing if it has
    // not ended in time.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);

    const std::string& Output() const { return output_; }
    const std::string& Errors() const { return errors_; }

  private:
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool Pump(int timeoutMs);

    pid_t pid_ = -1;
    int input_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
    std::optional<int> status_;
    std::string output_;
    std::string errors_;
};

} // namespace client::test
