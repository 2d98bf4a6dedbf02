#pragma once

#include <chrono>
#include <optional>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>

namespace test {

// Reaps the child and gives its exit code; nothing when it died by a signal,
// cannot be waited for, or is still running at the deadline. pid becomes -1
// once the child is reaped.
inline std::optional<int> WaitExit(pid_t& pid, std::chrono::steady_clock::time_point deadline) {
    while (pid > 0) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            if (!WIFEXITED(status))
                return std::nullopt;
            return WEXITSTATUS(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

} // namespace test
