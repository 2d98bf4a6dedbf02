#include "daemon/ServerLoop.h"

#include "daemon/ErrorLog.h"
#include "daemon/OutputStream.h"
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

// The daemon's descriptors. Output is watched only while some of it waits.
struct Outputs {
    OutputStream& out;
    OutputStream& err;
    ErrorLog& errors;
};

short WantWrite(const OutputStream& stream) {
    return stream.Pending() ? POLLOUT : 0;
}

// Handles the listener's events until a stop signal arrives. False when
// waiting itself fails. Nothing here blocks but poll(), so a stop signal is
// always seen.
bool RelayUntilStopped(server::Server& server, const StopSignals& signals, Outputs outputs) {
    pollfd watched[] = {{server.EventHandle(), POLLIN, 0},
                        {signals.Handle(), POLLIN, 0},
                        {outputs.out.Handle(), 0, 0},
                        {outputs.err.Handle(), 0, 0}};
    for (;;) {
        watched[2].events = WantWrite(outputs.out);
        watched[3].events = WantWrite(outputs.err);
        if (poll(watched, 4, outputs.errors.MillisecondsToTick()) < 0) {
            if (errno == EINTR)
                continue;
            outputs.errors.Report(std::string("poll: ") + std::strerror(errno));
            return false;
        }
        if (watched[1].revents != 0)
            return true;
        if (watched[2].revents != 0)
            outputs.out.Flush();
        if (watched[3].revents != 0)
            outputs.err.Flush();
        if (watched[0].revents != 0) {
            try {
                server.ProcessEvents();
            } catch (const std::exception& error) {
                outputs.errors.Report(error.what());
            }
        }
        outputs.errors.Tick();
    }
}

net::Limits LimitsFor(const Options& options) {
    net::Limits limits = control::Lifecycle::LimitsFromSettingsFile();
    if (options.maxQueued)
        limits.maxQueued = *options.maxQueued;
    if (options.noFloodLimit)
        limits.floodLimit = false;
    return limits;
}

control::Lifecycle::PortSource PortSourceFor(std::optional<int32_t> port) {
    if (!port)
        return control::Lifecycle::PortFromSettingsFile;
    return [value = *port] { return value; };
}

} // namespace

int RunServer(const Options& options) {
    net::RaiseOpenFileLimit();
    OutputStream out(STDOUT_FILENO);
    OutputStream err(STDERR_FILENO);
    ErrorLog errors(err);
    StopSignals signals;
    if (signals.Handle() < 0) {
        errors.Report(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    net::ServerSocket socket;
    relay::UserList users;
    StdoutLog log(out);
    server::Server server(
        socket, users, log, [&errors](const std::string& message) { errors.Report(message); },
        PortSourceFor(options.port));
    server.Lifecycle().SetLimitsSource([&options] { return LimitsFor(options); });

    try {
        server.Lifecycle().Start();
    } catch (const net::ESocketError& error) {
        errors.Report(error.what());
        return 1;
    }
    errors.Report("listening on 0.0.0.0:" + std::to_string(socket.BoundPort()));

    bool stopped = RelayUntilStopped(server, signals, {out, err, errors});
    server.Lifecycle().Stop();
    return stopped ? 0 : 1;
}

} // namespace serverd
