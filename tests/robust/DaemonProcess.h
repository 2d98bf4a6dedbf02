#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

using Clock = std::chrono::steady_clock;

inline Clock::time_point After(std::chrono::milliseconds limit) {
    return Clock::now() + limit;
}

// How to start the server: openFileLimit > 0 sets both the soft and the hard
// limit in the child, so that the server cannot raise it again; arguments
// come after "--port 0"; the chat log goes to stdoutFd, or to /dev/null.
struct DaemonSetup {
    long openFileLimit = 0;
    std::vector<std::string> arguments = {};
    int stdoutFd = -1;
};

// The headless server as a child on a port the system picks. Its standard
// error goes to an unlinked file that can be read at any time.
class DaemonProcess {
  public:
    explicit DaemonProcess(const DaemonSetup& setup = {});
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // The port of the "listening on" line; nothing when it is not printed in time.
    std::optional<uint16_t> WaitListening(Clock::time_point deadline);

    pid_t Pid() const { return pid_; }
    // Asks it to stop as the operator would (SIGTERM); the exit status, or
    // nothing when it did not exit normally in time.
    std::optional<int> Stop(Clock::time_point deadline);
    // Takes the processor away from it for a moment, as a busy machine does.
    void Pause(std::chrono::milliseconds length);
    bool Running();
    std::string Stderr() const;

  private:
    pid_t pid_ = -1;
    int errFd_ = -1;
};

// A started server: its port (0 when it did not start) and the descriptors it
// holds for itself before any client.
struct RunningDaemon {
    explicit RunningDaemon(const DaemonSetup& setup = {});
    DaemonProcess process;
    uint16_t port = 0;
    int descriptors = 0;
};

// Readings of a process from /proc; -1 when the process is gone.
long ResidentKiB(pid_t pid);
// The most it has held resident so far.
long PeakResidentKiB(pid_t pid);
double CpuSeconds(pid_t pid);
int OpenDescriptors(pid_t pid);

// Lets this process hold thousands of sockets.
void RaiseOwnOpenFileLimit();

} // namespace test
