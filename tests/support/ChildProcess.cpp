/*
 * Runs a program with its three standard streams on pipes and lets a test wait for what it prints
 * or for its end. Wait is the loop behind the WaitForOutput and WaitForError calls: it asks a
 * condition about the collected text and calls Pump to read more. Pump alone fills output_ and
 * errors_ and marks a finished pipe with -1. WaitForExit pumps too while it asks for the exit
 * status. The functions at the end use all this to start a server, learn its port from its error
 * output and stop it.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {
namespace {

// The -1 makes a second call harmless and tells Pump that the pipe is finished.
void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    // A child that dies must show up as a failed write here, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's ends out of the child; holding the write end of its own
    // input, it would never see that input end. The dup2 copies below lose the flag and survive
    // the exec. On failure pid_ stays -1 and Started() is false.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. If the write ends stayed open here, reading would never reach
    // end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    outputPipe_ = out[0];
    errorPipe_ = err[0];
}

ChildProcess::~ChildProcess() {
    CloseFd(input_);
    // Once status_ is set the process has been collected and its number may belong to another, so
    // it must not be signalled. Otherwise waitpid follows the kill to leave no zombie.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CloseFd(outputPipe_);
    CloseFd(errorPipe_);
}

// Blocks while the pipe is full and reads no output meanwhile. A pipe may take only part, say 4 of
// 10 bytes, and the loop goes on with the other 6. False once the child no longer reads.
bool ChildProcess::Write(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(input_, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void ChildProcess::CloseInput() {
    CloseFd(input_);
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !status_)
        kill(pid_, signal);
}

// Reads what is there, waiting up to `timeoutMs`; false once both pipes are
// closed.
bool ChildProcess::Pump(int timeoutMs) {
    // poll skips negative descriptors, so a pipe already closed is left out.
    pollfd fds[2] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
    std::string* sinks[2] = {&output_, &errors_};
    int* pipes[2] = {&outputPipe_, &errorPipe_};
    if (outputPipe_ < 0 && errorPipe_ < 0)
        return false;
    // A timeout or an interrupting signal is no end; the caller's deadline decides.
    if (poll(fds, 2, timeoutMs) <= 0)
        return true;
    for (int i = 0; i < 2; ++i) {
        // Any event counts, not just POLLIN: a hang-up has to reach the read that returns 0 and
        // closes the pipe.
        if (!fds[i].revents)
            continue;
        char buffer[4096];
        ssize_t n = read(*pipes[i], buffer, sizeof buffer);
        if (n > 0)
            sinks[i]->append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            CloseFd(*pipes[i]);
    }
    return true;
}

bool ChildProcess::Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is asked before any reading, so text collected by an earlier wait counts at
    // once.
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time from poll, which would take it as no limit.
        if (left.count() <= 0)
            return false;
        // Pump is false only if both pipes were closed already; no more text can come, so the wait
        // ends early.
        if (!Pump(static_cast<int>(std::min<long>(left.count(), 50))) && !done())
            return false;
    }
    return true;
}

bool ChildProcess::WaitForOutput(const Check& check, std::chrono::milliseconds timeout,
                                 size_t from) {
    // The size is compared first because substr throws when from lies beyond the end.
    return Wait(
        [&] { return output_.size() >= from && check(std::string_view(output_).substr(from)); },
        timeout);
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                                 size_t from) {
    return WaitForOutput(
        [text](std::string_view output) { return output.find(text) != std::string_view::npos; },
        timeout, from);
}

bool ChildProcess::WaitForOutputSize(size_t size, std::chrono::milliseconds timeout) {
    return Wait([&] { return output_.size() >= size; }, timeout);
}

bool ChildProcess::WaitForError(const Check& check, std::chrono::milliseconds timeout) {
    return Wait([&] { return check(errors_); }, timeout);
}

bool ChildProcess::WaitForError(std::string_view text, std::chrono::milliseconds timeout) {
    return Wait([&] { return errors_.find(text) != std::string::npos; }, timeout);
}

bool ChildProcess::WaitForError(std::string_view text, int count,
                                std::chrono::milliseconds timeout) {
    return Wait(
        [&] {
            // Counts afresh from the start on each call, without overlaps: "aa" occurs twice in
            // "aaaa".
            int seen = 0;
            for (size_t at = errors_.find(text); at != std::string::npos && seen < count;
                 at = errors_.find(text, at + text.size()))
                ++seen;
            return seen >= count;
        },
        timeout);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    auto exited = [&] {
        int status = 0;
        // A collected child cannot be waited for again, so the result is kept. Exit code 3 gives
        // 3, an end by SIGKILL gives 128 + 9 = 137.
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_.has_value();
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited() && std::chrono::steady_clock::now() < deadline) {
        // Pumping lets a child finish that is stuck on a full pipe. With both pipes closed Pump
        // returns at once, and the sleep keeps the loop from spinning.
        if (!Pump(20))
            usleep(20'000);
    }
    // Collect what was still in the pipes.
    if (status_)
        Wait([&] { return outputPipe_ < 0 && errorPipe_ < 0; }, 1s);
    return status_;
}

std::optional<uint16_t> WaitListening(ChildProcess& server, std::chrono::milliseconds timeout) {
    constexpr std::string_view kListening = "parlan-serverd: listening on ";
    // Gives npos until the newline is there too, as a read may end in the middle of the port
    // number.
    auto lineEnd = [&](std::string_view errors) {
        size_t start = errors.find(kListening);
        return start == std::string_view::npos ? start : errors.find('\n', start);
    };
    if (!server.WaitForError(
            [&](std::string_view errors) { return lineEnd(errors) != std::string_view::npos; },
            timeout))
        return std::nullopt;
    // The port follows the address's last colon: "0.0.0.0:N", "[::]:N".
    const std::string& errors = server.Errors();
    size_t end = lineEnd(errors);
    size_t start = errors.rfind(':', end) + 1;
    // atoi gives 0 for text that is no number, which the range check then rejects.
    int port = std::atoi(errors.substr(start, end - start).c_str());
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::unique_ptr<ChildProcess> StartServer(const std::string& path, std::string& port) {
    // Its history is no test's concern, and the file beside the program is
    // every such test's at once.
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{path, "--port", port, "--no-history"});
    // On failure the caller's port stays as it was, and the destructor ends a child still running.
    std::optional<uint16_t> listening = server->Started() ? WaitListening(*server) : std::nullopt;
    if (!listening)
        return nullptr;
    port = std::to_string(*listening);
    return server;
}

bool StopServer(std::unique_ptr<ChildProcess>& server) {
    server->Signal(SIGTERM);
    // No status in time compares unequal to 0, and so does 143, an end by an unhandled SIGTERM. A
    // server still running is then killed by the reset.
    bool stopped = server->WaitForExit() == 0;
    server.reset();
    return stopped;
}

} // namespace test
