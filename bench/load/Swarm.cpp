/*
 * Runs many loopback clients from one thread with non-blocking sockets and epoll. Open queues
 * clients, StartConnects begins them while fewer than maxPending are in flight, and each one that
 * becomes known makes room for the next. Pump waits for events and Handle routes each to finishing
 * a connect, reading or flushing. Events carry a client's index rather than its descriptor, and fd
 * is -1 once a client is closed. Urgent clients can be served between other events through a
 * second epoll set nested in the main one.
 */
#include "bench/load/Swarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace bench {

// Monotonic time, so intervals are not disturbed when the wall clock is set.
std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back because setrlimit may have been refused; the result is the limit really in force.
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
// The tag of the urgent set's own event in the main set.
constexpr std::uint64_t kUrgentSet = ~std::uint64_t{0};
// Events handled between two looks at the urgent set.
constexpr int kUrgentEvery = 32;

// The returned socket may still be connecting. On failure the result is -1 with errno set by the
// call that failed.
int OpenConnection(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS)
        return fd;
    // close may change errno, which StartConnects reads for its message.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

} // namespace

Swarm::Swarm(std::uint16_t port, SwarmPacing pacing)
    : port_(port), pacing_(pacing), buffer_(kReadChunk) {
    // With a limit of 0, StartConnects would never begin a connection.
    if (pacing_.maxPending == 0)
        pacing_.maxPending = 1;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    urgent_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || urgent_ < 0)
        throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    // An epoll descriptor is itself readable while it holds ready events, so a wait on the main
    // set also wakes for urgent clients.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kUrgentSet;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, urgent_, &ev);
}

Swarm::~Swarm() {
    for (const Client& c : clients_)
        if (c.fd >= 0)
            close(c.fd);
    close(urgent_);
    close(epoll_);
}

// New clients are appended, so earlier indexes stay valid. Port 0 means the swarm's own port.
// Connects beyond the pending limit start later, from Known.
void Swarm::Open(std::size_t count, bool urgent, std::uint16_t port) {
    clients_.resize(clients_.size() + count);
    for (std::size_t i = clients_.size() - count; i < clients_.size(); ++i) {
        clients_[i].urgent = urgent;
        clients_[i].port = port != 0 ? port : port_;
    }
    StartConnects();
}

void Swarm::StartConnects() {
    while (pending_ < pacing_.maxPending && nextToStart_ < clients_.size() && !Failed()) {
        std::size_t index = nextToStart_++;
        int fd = OpenConnection(clients_[index].port);
        if (fd < 0) {
            Fail(index, "connect", errno);
            return;
        }
        clients_[index].fd = fd;
        clients_[index].connecting = true;
        ++pending_;
        epoll_event ev{};
        // A connecting socket turns writable when the attempt ends, whether it worked or not;
        // FinishConnect finds out which.
        ev.events = EPOLLOUT;
        ev.data.u64 = index;
        epoll_ctl(EpollOf(index), EPOLL_CTL_ADD, fd, &ev);
    }
}

// EPOLLOUT is asked for only while bytes wait to be sent; an idle socket is nearly always writable
// and would wake every wait.
void Swarm::Watch(std::size_t index, bool writable) {
    epoll_event ev{};
    ev.events = EPOLLIN | (writable ? EPOLLOUT : 0u);
    ev.data.u64 = index;
    epoll_ctl(EpollOf(index), EPOLL_CTL_MOD, clients_[index].fd, &ev);
}

void Swarm::Fail(std::size_t index, const std::string& what, int error) {
    Client& closing = clients_[index];
    // When closes are counted, losing an established connection is only tallied. Otherwise the
    // first error is kept, since later ones often follow from it.
    if (countClosed_ && !closing.connecting && closing.fd >= 0) {
        ++closed_;
        ++left_;
    } else if (error_.empty())
        error_ = "client " + std::to_string(index) + ": " + what +
                 (error ? std::string(": ") + std::strerror(error) : std::string());
    Client& c = clients_[index];
    if (c.fd < 0)
        return;
    close(c.fd);
    c.fd = -1;
    // A client holds its pending slot until connected or, with waitGreeting, until its first byte,
    // so closing it earlier must give the slot back.
    if (c.connecting || (pacing_.waitGreeting && !c.greeted))
        --pending_;
    if (!c.connecting)
        --connected_;
    c.connecting = false;
}

void Swarm::FinishConnect(std::size_t index, SwarmHandler& handler) {
    Client& c = clients_[index];
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
        Fail(index, "connect", error);
        return;
    }
    c.connecting = false;
    ++connected_;
    // Send may have queued bytes during the connect; asking for EPOLLOUT gets them flushed.
    Watch(index, !c.out.empty());
    handler.Connected(index);
    if (!pacing_.waitGreeting)
        Known(index);
}

void Swarm::Known(std::size_t) {
    --pending_;
    StartConnects();
}

void Swarm::Leave(std::size_t index, bool reset) {
    Client& c = clients_[index];
    if (c.fd < 0 || c.connecting)
        return;
    if (reset) {
        // Lingering for zero seconds makes close send a reset and drop unsent data instead of
        // ending the stream normally.
        linger abort{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(c.fd);
    c.fd = -1;
    --connected_;
    ++left_;
}

void Swarm::Send(std::size_t index, std::string_view bytes) {
    Client& c = clients_[index];
    if (c.fd < 0)
        return;
    // If older bytes are still waiting, new ones only join the queue, which keeps their order; the
    // flush already due will send them.
    bool idle = c.out.size() == c.outAt;
    if (idle) {
        c.out.clear();
        c.outAt = 0;
    }
    c.out.append(bytes);
    if (idle && !c.connecting)
        Flush(index);
}

void Swarm::Flush(std::size_t index) {
    Client& c = clients_[index];
    while (c.outAt < c.out.size()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The kernel's buffer is full. outAt marks where to resume when EPOLLOUT arrives.
            Watch(index, true);
            return;
        }
        if (n < 0) {
            Fail(index, "send", errno);
            return;
        }
        c.outAt += std::size_t(n);
    }
    c.out.clear();
    c.outAt = 0;
    Watch(index, false);
}

// Reads once per event. Whatever exceeds the shared buffer is reported again by the next wait, so
// one busy client cannot hold up the others.
void Swarm::ReadFrom(std::size_t index, SwarmHandler& handler) {
    ssize_t n = recv(clients_[index].fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n < 0) {
        Fail(index, "recv", errno);
        return;
    }
    if (n == 0) {
        Fail(index, "closed by the server", 0);
        return;
    }
    if (pacing_.quickAck && clients_[index].urgent) {
        // Linux does not keep this option set for good, so it is renewed after each read.
        int one = 1;
        setsockopt(clients_[index].fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    if (pacing_.waitGreeting && !clients_[index].greeted) {
        clients_[index].greeted = true;
        Known(index);
    }
    std::int64_t at = NowNs();
    // Updated before the callback, so the handler already sees this read in the totals.
    lastReceiveNs_ = at;
    bytesReceived_ += std::uint64_t(n);
    handler.Received(index, std::string_view(buffer_.data(), std::size_t(n)), at);
}

void Swarm::Handle(const epoll_event& event, SwarmHandler& handler) {
    std::size_t index = event.data.u64;
    // A client can be closed by an earlier event of the same batch, leaving its own event stale.
    if (clients_[index].fd < 0)
        return;
    if (clients_[index].connecting) {
        FinishConnect(index, handler);
        return;
    }
    // Errors and hang-ups go through recv too, which yields the reason for Fail.
    if (event.events & (EPOLLIN | EPOLLERR | EPOLLHUP))
        ReadFrom(index, handler);
    // Reading, or the handler it calls, may have closed the client.
    if (clients_[index].fd >= 0 && (event.events & EPOLLOUT))
        Flush(index);
}

void Swarm::PumpUrgent(SwarmHandler& handler) {
    epoll_event events[64];
    int n = epoll_wait(urgent_, events, 64, 0);
    for (int i = 0; i < n; ++i)
        Handle(events[i], handler);
}

// In a full batch of 512 the urgent set is looked at after every 31 or 32 events, at i = 31, 63
// and so on, as well as when its own event comes up.
void Swarm::Pump(int timeoutMs, SwarmHandler& handler) {
    epoll_event events[512];
    int n = epoll_wait(epoll_, events, 512, timeoutMs);
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kUrgentSet || i % kUrgentEvery == kUrgentEvery - 1)
            PumpUrgent(handler);
        if (events[i].data.u64 != kUrgentSet)
            Handle(events[i], handler);
    }
}

// done is tested before the deadline, so a condition met at the last moment still counts. False
// means either the deadline or a failure; callers tell them apart with Failed.
bool Swarm::PumpUntil(SwarmHandler& handler, const std::function<bool()>& done,
                      std::int64_t deadlineNs, int stepMs) {
    while (!Failed()) {
        if (done())
            return true;
        std::int64_t left = deadlineNs - NowNs();
        if (left <= 0)
            return false;
        // Adding 1 avoids a zero wait, which would spin through the last millisecond: 0.4 ms left
        // waits 1 ms, 2.5 ms waits 3.
        int waitMs = int(std::min<std::int64_t>(stepMs, left / 1'000'000 + 1));
        Pump(waitMs, handler);
    }
    return false;
}

} // namespace bench
