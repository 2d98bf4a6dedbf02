// parlan-serverctl: sends one command to a running parlan-serverd over its
// control socket and prints the answer.
#include "admin/Protocol.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultSocket = "/run/parlan-serverd/control";
// The budget for the whole answer: Run() turns it into one fixed deadline, so a server that
// trickles bytes cannot stretch it. The clock starts once the request is sent.
constexpr int kAnswerLimitMs = 10'000;

// Scripts rely on these values, and kUsageText spells them out; keep the two in step.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kNoServer = 3 };

const char* const kUsageText =
    "Usage: parlan-serverctl [--socket PATH] COMMAND [ARGUMENT...]\n"
    "Asks a running parlan-serverd, through its control socket, to:\n"
    "  who                              list every connection\n"
    "  kick ADDRESS|ADDRESS:PORT|NAME   close the matching connections\n"
    "  ban ADDRESS[/PREFIX] [DURATION]  refuse an address or network, for a\n"
    "                                   time such as 10m, 2h or 1d, or for good\n"
    "  unban ADDRESS[/PREFIX]           lift a ban\n"
    "  bans                             list the bans in force\n"
    "  stats                            show the server's figures\n"
    "\n"
    "  --socket PATH   the control socket (default /run/parlan-serverd/control)\n"
    "  --help          show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 the server refused or failed the command, 2 bad\n"
    "arguments, 3 no answer from the server.\n";

int Usage(const std::string& error) {
    std::fprintf(stderr, "parlan-serverctl: %s\n%s", error.c_str(), kUsageText);
    return kUsage;
}

int NoServer(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "parlan-serverctl: cannot talk to the server at %s: %s\n", path.c_str(),
                 why.c_str());
    return kNoServer;
}

// send() may take only part of the bytes, so each round drops what was taken and sends the rest.
// On a failed send(), errno is left for the caller to report.
bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Sends one request and reads until AnswerReader has seen the closing line, then returns the exit
// status for main().
int Run(const std::string& path, const std::string& request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave one byte of sun_path free: copy() writes no terminator, so the zero that
    // address{} put there ends the string.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return Usage("socket path too long or empty: " + path);
    path.copy(address.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return NoServer(path, std::strerror(errno));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close() may overwrite errno.
        int error = errno;
        close(fd);
        std::string why = std::strerror(error);
        if (error == EACCES)
            why += " (members of the group parlan may use it)";
        return NoServer(path, why);
    }
    // The newline ends the request; main() has left room for it within kMaxRequest.
    if (!SendAll(fd, request + "\n")) {
        std::string why = std::strerror(errno);
        close(fd);
        return NoServer(path, why);
    }
    admin::AnswerReader reader;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
    while (!reader.Complete()) {
        // Worked out anew each round: after 3 s of waiting, about 7000 ms are left. Zero or less
        // must not reach poll(), which takes a negative timeout as "wait for ever".
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd ready{fd, POLLIN, 0};
        // A timeout or a signal falls through to recv(), which finds nothing, and the loop comes
        // back to check the deadline.
        if (left <= 0 || (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR)) {
            close(fd);
            return NoServer(path, "no answer");
        }
        char buffer[65536];
        // MSG_DONTWAIT keeps a wake-up without data from blocking past the deadline.
        ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means the server closed before the answer was complete. Feed() is not reached for
        // zero or less, so the cast sees only positive counts.
        if (got <= 0 || !reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            close(fd);
            return NoServer(path, got < 0 ? std::strerror(errno) : "the answer broke off");
        }
    }
    close(fd);
    // The server escapes what came from clients; nothing reaches the
    // terminal raw even if it did not.
    for (const std::string& line : reader.Result().lines)
        std::printf("%s\n", admin::Printable(line).c_str());
    // A refusal goes to stderr, apart from the answer's lines on stdout.
    if (!reader.Result().ok) {
        std::fprintf(stderr, "parlan-serverctl: %s\n",
                     admin::Printable(reader.Result().error).c_str());
        return kFailed;
    }
    return kOk;
}

} // namespace

int main(int argc, char** argv) {
    // A reader of stdout that quits early, such as `head`, then makes printf() fail instead of
    // killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::string path = kDefaultSocket;
    int i = 1;
    // Options count only before the command: the first word without a dash ends the loop, and
    // later words go to the server as they are.
    for (; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        if (argument == "--socket") {
            if (i + 1 == argc)
                return Usage("--socket needs a value");
            path = argv[++i];
            continue;
        }
        if (argument.starts_with("--socket=")) {
            path = std::string(argument.substr(9));
            continue;
        }
        // Lets the words after it start with a dash.
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument.starts_with("-"))
            return Usage("unknown option '" + admin::Printable(argument) + "'");
        break;
    }
    if (i == argc)
        return Usage("no command");
    std::string request;
    // Words are joined with single blanks, so `kick "a b"` and `kick a b` send the same request.
    for (; i < argc; ++i) {
        std::string_view word = argv[i];
        // The request is one line; a break inside it would end it early.
        if (word.find_first_of("\r\n") != std::string_view::npos)
            return Usage("an argument holds a line break");
        if (!request.empty())
            request += ' ';
        request += word;
    }
    // The limit counts the newline Run() adds: 1023 bytes still fit in 1024, 1024 do not.
    if (request.size() >= admin::kMaxRequest)
        return Usage("command too long");
    return Run(path, request);
}
