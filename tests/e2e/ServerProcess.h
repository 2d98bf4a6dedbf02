#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Every wait of these tests ends by this time at the latest.
inline Clock::time_point Deadline() {
    return Clock::now() + std::chrono::seconds(10);
}

// The server executable run as a child, its stdout and stderr read through pipes.
class ServerProcess {
  public:
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments);
    // Kills the child when a test left it running.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits for standard error to hold text; false on timeout.
    bool WaitStderr(std::string_view text, Clock::time_point deadline);
    // The port of the "listening on" line, once it has been printed.
    std::optional<uint16_t> WaitListening(Clock::time_point deadline);
    // Whether stdout has reached at least the size of text by the deadline.
    bool WaitStdoutSize(std::size_t size, Clock::time_point deadline);
    // Whether stderr holds text at least count times by the deadline.
    bool WaitStderr(std::string_view text, int count, Clock::time_point deadline);
    void Signal(int signal);
    // The exit status, or nothing when the child did not exit normally in time.
    std::optional<int> WaitExit(Clock::time_point deadline);

    const std::string& Stdout() const { return out_; }
    const std::string& Stderr() const { return err_; }

  private:
    // Reads what the pipes hold until done() or the deadline; false on timeout.
    template <typename Done> bool Pump(Clock::time_point deadline, Done done);
    bool ReadPipe(int& fd, std::string& into);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

} // namespace e2e
