/*
 * Starts a program on a pseudo-terminal and keeps the master end to type into and read from. Pump
 * does all the reading and passes the bytes to both the raw output and the emulated screen; the
 * waits call it until their condition holds or time runs out. WaitForExit stores the exit status,
 * which also tells the destructor that the child is already reaped.
 */
#include "tests/client/PtyProcess.h"

#include "client/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // This holds for the whole test process, and the child inherits it, since ignored signals stay
    // ignored across execve.
    std::signal(SIGPIPE, SIG_IGN);
    // The arrays are built before the fork, so the child only has to call execve. `env` is its
    // entire environment, and args[0] must be a path, as execve does not search PATH.
    std::vector<char*> args, environment;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : env)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    // Must match the size of screen_, or lines would wrap at different places there.
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        execve(args[0], args.data(), environment.data());
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process.
        _exit(127);
    }
}

PtyProcess::~PtyProcess() {
    // Once the child is reaped its pid may belong to another process, so it is killed only while
    // no status is stored.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

bool PtyProcess::Type(std::string_view keys) {
    return client::WriteAll(master_, keys);
}

// False once the terminal has closed (EIO when the program has ended).
bool PtyProcess::Pump(int timeoutMs) {
    if (master_ < 0)
        return false;
    pollfd fd{master_, POLLIN, 0};
    // A timeout or an interrupted poll means only that nothing came yet; the caller's deadline
    // ends the wait.
    if (poll(&fd, 1, timeoutMs) <= 0)
        return true;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
        output_.append(buffer, static_cast<size_t>(n));
        screen_.Feed({buffer, static_cast<size_t>(n)});
        return true;
    }
    if (n < 0 && errno == EINTR)
        return true;
    close(master_);
    master_ = -1;
    return false;
}

bool PtyProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                               size_t from) {
    return Wait(
        [&] { return output_.size() >= from && output_.find(text, from) != std::string::npos; },
        timeout);
}

bool PtyProcess::WaitForScreen(std::string_view text, std::chrono::milliseconds timeout) {
    return Wait([&] { return screen_.Text().find(text) != std::string::npos; }, timeout);
}

bool PtyProcess::Wait(const std::function<bool()>& found, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!found()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Waits in slices of at most 50 ms, cut to the time left.
        if (left.count() <= 0 || !Pump(static_cast<int>(std::min<long>(left.count(), 50))))
            return found();
    }
    return true;
}

std::optional<int> PtyProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && !status_ && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A death by signal is reported as shells do: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Reading goes on during the wait, since a child blocked on a full terminal would never
        // exit. After the terminal closes Pump returns at once, and the sleep keeps the loop from
        // spinning.
        if (!Pump(20))
            usleep(20'000);
    }
    // Collect what it wrote before it ended.
    while (status_ && master_ >= 0) {
        // Stops when a Pump brings nothing new, as another process may still hold the terminal
        // open.
        size_t before = output_.size();
        if (!Pump(100) || output_.size() == before)
            break;
    }
    return status_;
}

} // namespace test
