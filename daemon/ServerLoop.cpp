#include "daemon/ServerLoop.h"

#include "control/Endpoint.h"
#include "daemon/Addresses.h"
#include "daemon/ConnectionLog.h"
#include "daemon/DaemonSettings.h"
#include "daemon/ErrorLog.h"
#include "daemon/History.h"
#include "daemon/Moderation.h"
#include "daemon/Notify.h"
#include "daemon/OutputStream.h"
#include "daemon/StdoutLog.h"
#include "net/ClientSocket.h"
#include "net/OpenFileLimit.h"
#include "net/SocketError.h"
#include "relay/UserList.h"
#include "server/Server.h"
#include "web/WebListener.h"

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

// For --no-chat-log: the relay still needs a log to write to.
class NoChatLog : public relay::StateLog {
  public:
    void Clear() override {}
    void InsertLine(std::string_view) override {}
};

// SIGINT, SIGTERM and SIGHUP arrive as readable data, in the same poll() as
// the sockets.
class WatchedSignals {
  public:
    WatchedSignals() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~WatchedSignals() {
        if (fd_ >= 0)
            close(fd_);
    }
    WatchedSignals(const WatchedSignals&) = delete;
    WatchedSignals& operator=(const WatchedSignals&) = delete;

    int Handle() const { return fd_; }
    // Whether the signals waiting ask to stop. SIGHUP does not: there is
    // nothing that could be re-read without closing the listener and with it
    // every connection, so it is only noted.
    bool StopRequested(ErrorLog& errors) const {
        signalfd_siginfo info{};
        bool stop = false;
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP)
                errors.Report("SIGHUP ignored: the port and address are read only at start");
            else
                stop = true;
        }
        return stop;
    }

  private:
    int fd_ = -1;
};

// The relay's connect and disconnect handlers, with a journal line first.
class JournalledEvents : public server::ClientEvents {
  public:
    explicit JournalledEvents(ConnectionLog& log) : log_(log) {}
    void ClientConnect(net::ClientSocket& client, relay::Relay& relay) override {
        log_.Connected(client, client.Handle());
        relay.ClientConnect(client);
    }
    void ClientDisconnect(net::ClientSocket& client, relay::Relay& relay) override {
        log_.Disconnected(client);
        relay.ClientDisconnect(client);
    }

  private:
    ConnectionLog& log_;
};

// The daemon's descriptors. Output is watched only while some of it waits.
struct Outputs {
    OutputStream& out;
    OutputStream& err;
    ErrorLog& errors;
    // systemd's view: status and the watchdog's keep-alive.
    Notify& notify;
};

std::size_t ConnectionCount(server::Server& server) {
    return static_cast<std::size_t>(server.Listener().ActiveConnections());
}

// The relay's own count, which GET /metrics shows too.
uint64_t TextCount(server::Server& server) {
    return server.Relay().Counts().AllTexts();
}

short WantWrite(const OutputStream& stream) {
    return stream.Pending() ? POLLOUT : 0;
}

// Handles the listener's events until a stop signal arrives. False when
// waiting itself fails. Nothing here blocks but poll(), so a stop signal is
// always seen.
bool RelayUntilStopped(server::Server& server, const WatchedSignals& signals, Outputs outputs) {
    pollfd watched[] = {{server.EventHandle(), POLLIN, 0},
                        {signals.Handle(), POLLIN, 0},
                        {outputs.out.Handle(), 0, 0},
                        {outputs.err.Handle(), 0, 0}};
    for (;;) {
        watched[2].events = WantWrite(outputs.out);
        watched[3].events = WantWrite(outputs.err);
        int timeout = outputs.errors.MillisecondsToTick();
        timeout = SoonerTimeout(timeout, outputs.notify.MillisecondsToTick()); // systemd
        if (poll(watched, 4, timeout) < 0) {
            if (errno == EINTR)
                continue;
            outputs.errors.Report(std::string("poll: ") + std::strerror(errno));
            return false;
        }
        if (watched[1].revents != 0 && signals.StopRequested(outputs.errors))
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
        outputs.notify.Tick(ConnectionCount(server), TextCount(server)); // systemd
    }
}

// Names the address as the "listening on" line shows it.
std::string EndpointText(const std::string& address, uint16_t port) {
    return control::Endpoint{address, port}.Text();
}

void ReportStartFailure(const net::ESocketError& failure, const server::Settings& settings,
                        ErrorLog& errors) {
    errors.Report(failure.what());
    const net::SocketError& error = failure.Error();
    if (error.api != "bind")
        return;
    if (error.where == net::Where::WebListener) {
        errors.Report("cannot serve the web page; choose another port with --web N");
        return;
    }
    if (error.where == net::Where::MetricsListener) {
        errors.Report("cannot serve the metrics on " +
                      (settings.metrics ? settings.metrics->Text() : std::string("?")) +
                      "; choose another with --metrics ADDRESS:PORT");
        return;
    }
    errors.Report("cannot listen on " +
                  EndpointText(settings.address, static_cast<uint16_t>(settings.port)) +
                  "; choose another port with --port N or another address with --listen ADDRESS");
}

} // namespace

int RunServer(const Options& options) {
    net::RaiseOpenFileLimit();
    OutputStream out(STDOUT_FILENO);
    OutputStream err(STDERR_FILENO);
    ErrorLog errors(err);
    WatchedSignals signals;
    if (signals.Handle() < 0) {
        errors.Report(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    // Before the server, which keeps texts in it until it goes.
    std::unique_ptr<history::Store> history =
        OpenHistory(options, [&errors](const std::string& message) { errors.Report(message); });
    relay::UserList users;
    StdoutLog chatLog(out);
    NoChatLog noChatLog;
    relay::StateLog& log = options.chatLog ? static_cast<relay::StateLog&>(chatLog) : noChatLog;
    Notify notify;
    // Journal lines name a peer or a count, so each is its own text and never
    // held back as a repeat.
    ConnectionLog connections([&errors](const std::string& line) { errors.Journal(line); });
    JournalledEvents journalled(connections);
    // Moderation: sees every connect, checks bans at accept, takes commands.
    Moderation events(journalled, users, errors);
    server::Server server(
        users, log, [&errors](const std::string& message) { errors.Report(message); },
        [&options, &errors] {
            return SettingsFor(options,
                               [&errors](const std::string& line) { errors.Report(line); });
        },
        &events);
    server.SetNoticeSink([&errors](const std::string& line) { errors.Journal(line); });
    server.SetHistory(history.get());
    struct CloseControl {
        Moderation& moderation;
        ~CloseControl() { moderation.CloseControl(); }
    } closeControl{events};
    if (!events.Open(server, options))
        return 1;

    try {
        server.Start();
    } catch (const net::ESocketError& error) {
        ReportStartFailure(error, server.Current(), errors);
        server.Stop();
        return 1;
    }
    const server::Settings& settings = server.Current();
    errors.Journal("listening on " + EndpointText(settings.address, server.Listener().BoundPort()));
    if (const web::WebListener& page = server.WebPage(); page.Active()) {
        errors.Journal("web page on " + PageScheme(page.Secure()) +
                       EndpointText(settings.address, page.BoundPort()) + "/");
        for (const std::string& url :
             ColleagueUrls(settings.address, page.BoundPort(), page.Secure()))
            errors.Journal("web page for other machines: " + url);
        if (settings.webHsts > 0 && !page.Secure())
            errors.Report("Strict-Transport-Security is sent only over TLS (--web-cert and "
                          "--web-key, or Cert and Key in [Web]); the plain page goes without");
    }
    if (server.Metrics().Active())
        errors.Journal("metrics on http://" +
                       EndpointText(server.Metrics().Address, server.Metrics().BoundPort()) +
                       web::MetricsListener::kPath);
    if (options.control)
        errors.Journal("control socket at " + *options.control);
    notify.Ready(ConnectionCount(server), TextCount(server));

    bool stopped = RelayUntilStopped(server, signals, {out, err, errors, notify});
    notify.Stopping();
    server.Stop();
    return stopped ? 0 : 1;
}

} // namespace serverd
