#include "daemon/ServerLoop.h"

#include "daemon/StdoutLog.h"
#include "net/OpenFileLimit.h"
#include "net/ServerSocket.h"
#include "relay/UserList.h"
#include "server/Server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace serverd {

namespace {

void ReportError(const std::string& message) {
    std::fprintf(stderr, "parlan-serverd: %s\n", message.c_str());
}

// SIGINT and SIGTERM arrive as readable data, in the same poll() as the sockets.
class StopSignals {
  public:
    StopSignals() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals() {
        if (fd_ >= 0)
            close(fd_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int Handle() const { return fd_; }

  private:
    int fd_ = -1;
};

// Handles the listener's events until a stop signal arrives. False when
// waiting itself fails.
bool RelayUntilStopped(server::Server& server, const StopSignals& signals) {
    pollfd watched[] = {{server.EventHandle(), POLLIN, 0}, {signals.Handle(), POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ReportError(std::string("poll: ") + std::strerror(errno));
            return false;
        }
        if (watched[1].revents != 0)
            return true;
        if (watched[0].revents == 0)
            continue;
        try {
            server.ProcessEvents();
        } catch (const std::exception& error) {
            ReportError(error.what());
        }
    }
}

control::Lifecycle::PortSource PortSourceFor(std::optional<int32_t> port) {
    if (!port)
        return control::Lifecycle::PortFromSettingsFile;
    return [value = *port] { return value; };
}

control::Lifecycle::WebPortSource WebPortSourceFor(std::optional<int32_t> port) {
    if (!port)
        return control::Lifecycle::WebPortFromSettingsFile;
    return [port] { return port; };
}

} // namespace

int RunServer(std::optional<int32_t> port, std::optional<int32_t> webPort) {
    net::RaiseOpenFileLimit();
    StopSignals signals;
    if (signals.Handle() < 0) {
        ReportError(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    net::ServerSocket socket;
    relay::UserList users;
    StdoutLog log;
    server::Server server(socket, users, log, ReportError, PortSourceFor(port));
    server.Lifecycle().SetWebPortSource(WebPortSourceFor(webPort));

    try {
        server.Lifecycle().Start();
    } catch (const net::ESocketError& error) {
        ReportError(error.what());
        server.Lifecycle().Stop();
        return 1;
    }
    std::fprintf(stderr, "parlan-serverd: listening on 0.0.0.0:%u\n",
                 static_cast<unsigned>(socket.BoundPort()));
    if (server.WebPage().Active())
        std::fprintf(stderr, "parlan-serverd: web page on http://0.0.0.0:%u/\n",
                     static_cast<unsigned>(server.WebPage().BoundPort()));

    bool stopped = RelayUntilStopped(server, signals);
    server.Lifecycle().Stop();
    return stopped ? 0 : 1;
}

} // namespace serverd
