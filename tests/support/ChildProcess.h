#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace test {

using namespace std::chrono_literals;

// A program run with pipes on its standard input, output and error. Every
// wait has a deadline; the destructor kills the program if it still runs.
// What the program writes is read only while a wait runs.
class ChildProcess {
  public:
    // argv[0] without a slash is looked up in PATH.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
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
    bool WaitForOutputSize(size_t size, std::chrono::milliseconds timeout = 10s);
    bool WaitForError(const Check& check, std::chrono::milliseconds timeout = 10s);
    bool WaitForError(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Waits until the error output holds text at least count times.
    bool WaitForError(std::string_view text, int count, std::chrono::milliseconds timeout = 10s);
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

// The port of the headless server's "listening on ADDRESS:PORT" line, once
// it is there; nothing when the line does not come in time.
std::optional<uint16_t> WaitListening(ChildProcess& server,
                                      std::chrono::milliseconds timeout = 10s);

// Starts the headless server at `path` on `port` ("0": one the system picks)
// and waits until it listens; `port` then holds the port it listens on.
// Nothing if it does not start listening.
std::unique_ptr<ChildProcess> StartServer(const std::string& path, std::string& port);

// Stops it as an operator would and says whether it ended well.
bool StopServer(std::unique_ptr<ChildProcess>& server);

} // namespace test
