/*
 * Runs the server as a child process for the tests and measures it from outside through /proc. The
 * constructor prepares the error file and the argument words, forks, and the child rewires its
 * descriptors before it executes the server. The parent then learns the port by polling that error
 * file until the listening line appears. The pid ties the methods together: signals and waits go
 * through it, and Running sets it to -1 once the child has ended. RunningDaemon joins start, port
 * and a first descriptor count, the baseline for later counts.
 */
#include "tests/robust/DaemonProcess.h"

#include "tests/support/WaitExit.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {

constexpr std::string_view kListening = "parlan-serverd: listening on 0.0.0.0:";

int UnlinkedFile() {
    char path[] = "/tmp/robust-stderr-XXXXXX";
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("mkostemp failed");
    // The file lives on through its descriptor and vanishes with the last one, even if a test
    // crashes.
    unlink(path);
    return fd;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void RunChild(int errFd, const DaemonSetup& setup, char* const* argv) {
    int out = setup.stdoutFd >= 0 ? setup.stdoutFd : open("/dev/null", O_WRONLY);
    // dup2 clears close-on-exec on the copy, so a descriptor opened with O_CLOEXEC still survives
    // as standard output.
    dup2(out, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    // The server's own descriptors are counted: it must inherit no others.
    close_range(STDERR_FILENO + 1, ~0u, 0);
    if (setup.openFileLimit > 0) {
        auto most = static_cast<rlim_t>(setup.openFileLimit);
        rlimit limit{most, most};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(126);
    }
    execv(argv[0], argv);
    // _exit leaves out the exit handlers and the stdio buffers copied from the parent, whose
    // pending output would otherwise appear twice.
    _exit(127);
}

} // namespace

DaemonProcess::DaemonProcess(const DaemonSetup& setup) : errFd_(UnlinkedFile()) {
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<std::string> words{PARLAN_SERVERD, "--port", "0"};
    // Every crowd here comes from one address; a test of the connect rate
    // names its own.
    if (std::find(setup.arguments.begin(), setup.arguments.end(), "--connect-rate") ==
        setup.arguments.end())
        words.insert(words.end(), {"--connect-rate", "0"});
    // The file beside the program would be every test's at once.
    if (std::none_of(setup.arguments.begin(), setup.arguments.end(),
                     [](const std::string& word) { return word.find("history") != word.npos; }))
        words.push_back("--no-history");
    words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
    // These pointers lead into the strings of words, so words must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0)
        RunChild(errFd_, setup, argv.data());
}

DaemonProcess::~DaemonProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(errFd_);
}

std::optional<uint16_t> DaemonProcess::WaitListening(Clock::time_point deadline) {
    for (;;) {
        std::string text = Stderr();
        std::size_t start = text.find(kListening);
        // The port counts only once its line is complete: with "40123" half written as "401" and
        // no newline yet, the loop looks again.
        std::size_t end = start == std::string::npos ? start : text.find('\n', start);
        if (end != std::string::npos) {
            start += kListening.size();
            int port = std::atoi(text.substr(start, end - start).c_str());
            if (port <= 0 || port > 65535)
                return std::nullopt;
            return static_cast<uint16_t>(port);
        }
        // A child that has ended will print nothing more, so the wait stops before the deadline.
        if (!Running() || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void DaemonProcess::Pause(std::chrono::milliseconds length) {
    // kill() with -1 would reach every process of ours.
    if (pid_ <= 0)
        return;
    // The caller sleeps as well, so a test pumps none of its own peers during the pause.
    kill(pid_, SIGSTOP);
    std::this_thread::sleep_for(length);
    kill(pid_, SIGCONT);
}

std::optional<int> DaemonProcess::Stop(Clock::time_point deadline) {
    if (pid_ <= 0)
        return std::nullopt;
    // If Running has already collected the child, its exit status is gone and the check above
    // returns nothing.
    kill(pid_, SIGTERM);
    return WaitExit(pid_, deadline);
}

bool DaemonProcess::Running() {
    if (pid_ <= 0)
        return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0)
        return true;
    // The child is reaped now and its number may be reused, so no later signal may go to it.
    pid_ = -1;
    return false;
}

std::string DaemonProcess::Stderr() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    ssize_t got;
    // The child writes through the same open file and shares its offset. pread leaves that offset
    // alone, where read would move the place of the child's next write.
    while ((got = pread(errFd_, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

RunningDaemon::RunningDaemon(const DaemonSetup& setup) : process(setup) {
    port = process.WaitListening(After(std::chrono::seconds(10))).value_or(0);
    // Taken after the wait for the listening line, so that the listening socket is included.
    descriptors = OpenDescriptors(process.Pid());
}

namespace {

long StatusKiB(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field name includes its colon; atol then skips the blanks and stops at the unit, so
        // "VmRSS:   5120 kB" gives 5120.
        if (line.starts_with(field))
            return std::atol(line.c_str() + field.size());
    }
    return -1;
}

} // namespace

long ResidentKiB(pid_t pid) {
    return StatusKiB(pid, "VmRSS:");
}

long PeakResidentKiB(pid_t pid) {
    return StatusKiB(pid, "VmHWM:");
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it start with the state.
    std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string skipped;
    // utime and stime are fields 14 and 15; the state is field 3.
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    // Fields 3 to 13 are skipped by now, so the next two are the clock ticks in user and system
    // mode. At 100 ticks a second, 250 and 50 make 3.0 seconds.
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!(fields >> user >> system))
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int OpenDescriptors(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    if (error)
        return -1;
    int count = 0;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return -1;
        ++count;
    }
    return count;
}

void RaiseOwnOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    // Raising the soft limit up to the hard one needs no privilege. A server started afterwards
    // inherits it unless its setup names a limit.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace test
