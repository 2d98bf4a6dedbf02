// parlan-load: drives a chat server on 127.0.0.1 from one thread.
#include "bench/load/Scenarios.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: parlan-load fanout --port P [-R 1000] [-S 4] [-B 64] [--seconds 10] [--warmup 1]\n"
    "                          [--settle-ms 300] [--timeout 120] [--redis] [--quickack]\n"
    "                          [--server-pid PID] [--server-cpu N]\n"
    "                          [--remote-port P2 --remote-receivers N [--remote-pid PID2]]\n"
    "                          [--web-port W]  (receivers over the web page's WebSocket)\n"
    "                          [--web-ca FILE] (that WebSocket over TLS, checked with FILE)\n"
    "       parlan-load join --port P [-N 300] [--settle-ms 500] [--timeout 120]\n"
    "       parlan-load idle --port P [-N 10000] [--server-pid PID] [--settle-ms 1000]\n"
    "                        [--timeout 600]\n"
    "       parlan-load free-port\n"
    "each load also takes [--pending 256] (connects in flight) and [--wait-greeting] (a\n"
    "connect is in flight until the server's first byte: for servers with a short accept queue)\n"
    "clients set TCP_NODELAY; --quickack makes fanout's senders acknowledge each read at once\n";

// A loopback port that nobody listens on right now.
int PrintFreePort() {
    // The address keeps port 0, which makes bind pick an unused port. The socket never listens and
    // is closed before returning, so the port is free for the caller but not reserved: another
    // process could take it first.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The chain stops at the first call that fails, so perror reports that call's errno.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("parlan-load: free-port");
        return 1;
    }
    // By now getsockname has replaced port 0 with the chosen one, in network byte order.
    std::printf("%u\n", unsigned(ntohs(addr.sin_port)));
    close(fd);
    return 0;
}

int Dispatch(const std::string& command, const std::vector<std::string>& args) {
    using bench::ToolOptions;
    if (command == "fanout")
        return RunFanout(
            ToolOptions(args,
                        {"--port", "-R", "-S", "-B", "--seconds", "--warmup", "--settle-ms",
                         "--timeout", "--server-pid", "--server-cpu", "--pending", "--remote-port",
                         "--remote-receivers", "--remote-pid", "--web-port", "--web-ca"},
                        {"--redis", "--wait-greeting", "--quickack"}));
    if (command == "join")
        return RunJoin(ToolOptions(args, {"--port", "-N", "--settle-ms", "--timeout", "--pending"},
                                   {"--wait-greeting"}));
    if (command == "idle")
        return RunIdle(ToolOptions(
            args, {"--port", "-N", "--server-pid", "--settle-ms", "--timeout", "--pending"},
            {"--wait-greeting"}));
    if (command == "free-port" && args.empty())
        return PrintFreePort();
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // With the signal ignored, writing to a closed socket or pipe returns an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        // With a bare command both iterators are equal, so the scenario gets an empty list.
        return Dispatch(command, std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::invalid_argument& e) {
        // This handler must stay ahead of the general one, which would also catch invalid_argument
        // and return 1 without the usage text.
        std::fprintf(stderr, "parlan-load: %s\n%s", e.what(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parlan-load %s: %s\n", command.c_str(), e.what());
        return 1;
    }
}
