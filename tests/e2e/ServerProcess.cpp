/*
 * Starts a program with its stdout and stderr on pipes and waits for what it prints or for its
 * end. Every wait runs through Pump, which drains both pipes whichever one the wait is about, so
 * the child can't stall on a full pipe meanwhile. What is read adds up in out_ and err_, so a wait
 * can be met by text that came earlier. Deadlines are points in time, so several waits can share
 * one.
 */
#include "tests/e2e/ServerProcess.h"

#include "tests/support/WaitExit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

constexpr std::string_view kListening = "parlan-serverd: listening on ";

// Never negative, since poll takes a negative timeout as no limit.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

ServerProcess::ServerProcess(const std::string& program,
                             const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Built before the fork, so that the child has nothing to allocate between fork and exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The copies made by dup2 lack O_CLOEXEC and survive execv, while the four original pipe
        // ends close there.
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and stream buffers inherited from the test. A program that
        // can't be started thus shows up as exit status 127.
        _exit(127);
    }
    // While the parent held a write end, the pipes would never report their end and WaitExit would
    // always pump until its deadline.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

bool ServerProcess::ReadPipe(int& fd, std::string& into) {
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR)
        return true;
    // End of file or an error: the pipe is closed and marked -1, which Pump and the destructor
    // check.
    close(fd);
    fd = -1;
    return false;
}

template <typename Done> bool ServerProcess::Pump(Clock::time_point deadline, Done done) {
    while (!done()) {
        // Both pipes have ended, so no more text can come; polling on would only sleep until the
        // deadline.
        if (outFd_ < 0 && errFd_ < 0)
            return false;
        // poll skips a negative descriptor and leaves its revents 0, so one closed pipe needs no
        // special case.
        pollfd fds[] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        int ready = poll(fds, 2, RemainingMs(deadline));
        if (ready == 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
        // Any event counts, not just POLLIN: a hang-up without data must reach read, or poll would
        // return at once again and again.
        if (ready > 0 && fds[0].revents != 0)
            ReadPipe(outFd_, out_);
        if (ready > 0 && fds[1].revents != 0)
            ReadPipe(errFd_, err_);
    }
    return true;
}

std::optional<uint16_t> ServerProcess::WaitListening(Clock::time_point deadline) {
    // Waits for the line break as well, so that a port split over two reads, "80" and then "80\n",
    // is not taken as 80.
    auto lineEnd = [this] {
        std::size_t start = err_.find(kListening);
        return start == std::string::npos ? std::string::npos : err_.find('\n', start);
    };
    if (!Pump(deadline, [&] { return lineEnd() != std::string::npos; }))
        return std::nullopt;
    // The port follows the address's last colon: "0.0.0.0:N", "[::]:N".
    std::size_t start = err_.rfind(':', lineEnd()) + 1;
    // For "[::]:8080" the text after the last colon is "8080". atoi gives 0 for text without
    // digits, which is refused below.
    int port = std::atoi(err_.substr(start, lineEnd() - start).c_str());
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

bool ServerProcess::WaitStderr(std::string_view text, Clock::time_point deadline) {
    return Pump(deadline, [&] { return err_.find(text) != std::string::npos; });
}

bool ServerProcess::WaitStdoutSize(std::size_t size, Clock::time_point deadline) {
    return Pump(deadline, [&] { return out_.size() >= size; });
}

bool ServerProcess::WaitStderr(std::string_view text, int count, Clock::time_point deadline) {
    return Pump(deadline, [&] {
        int seen = 0;
        for (std::size_t at = err_.find(text); at != std::string::npos;
             at = err_.find(text, at + text.size()))
            ++seen;
        return seen >= count;
    });
}

void ServerProcess::Signal(int signal) {
    // Before a successful fork pid_ is -1, and kill would take that as every process it may
    // signal.
    if (pid_ > 0)
        kill(pid_, signal);
}

std::optional<int> ServerProcess::WaitExit(Clock::time_point deadline) {
    // Never done, so this reads until both pipes end or time runs out. The child can finish its
    // output, and Stdout and Stderr hold it afterwards.
    Pump(deadline, [] { return false; });
    return test::WaitExit(pid_, deadline);
}

} // namespace e2e
