// parlan-baseline: the bare data path of a chat relay, as a yardstick. One
// receive per readiness, one send per connection, the unsent rest queued.
// No names and no polls. Accepted sockets set TCP_NODELAY, as parlan-serverd's
// do, so that the two pay for the same kind of sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// 8 MiB, or 8,388,608 bytes, of unsent text for one peer; Broadcast drops a peer that goes past
// it.
constexpr std::size_t kQueueLimit = 8u << 20;

// Written by the signal handler, hence the type that a handler may set.
volatile std::sig_atomic_t stopping = 0;

// One connection. fd is -1 from Drop until Run erases the object. The bytes of queued before
// queuedAt are already sent; something waits while queuedAt is less than the size.
struct Peer {
    int fd = -1;
    std::string queued; // what the socket has not taken yet, in order
    std::size_t queuedAt = 0;
};

// A single-threaded epoll loop. An event's pointer is null for the listener and otherwise names
// the Peer itself, so peers are allocated one by one: growth of the vector must not move them.
class Relay {
  public:
    Relay(int listener, int epoll) : listener_(listener), epoll_(epoll), buffer_(64 * 1024) {}

    void Run() {
        epoll_event events[256];
        while (!stopping) {
            // A signal ends the wait with -1, which skips the event loop below and leads back to
            // the test of stopping. While accepting is paused the wait lasts 100 ms at most.
            int n = epoll_wait(epoll_, events, 256, acceptPaused_ ? 100 : -1);
            if (acceptPaused_)
                ResumeAccepting();
            for (int i = 0; i < n; ++i)
                Handle(static_cast<Peer*>(events[i].data.ptr), events[i].events);
            // Freed only here: a dropped peer may still have an event in this batch.
            if (std::exchange(dropped_, false))
                std::erase_if(peers_, [](const std::unique_ptr<Peer>& p) { return p->fd < 0; });
        }
    }

  private:
    void Handle(Peer* peer, std::uint32_t events) {
        if (!peer)
            return AcceptAll();
        // fd is tested twice because an earlier event of the batch may have dropped the peer, and
        // so may Receive just before the flush.
        if (peer->fd >= 0 && (events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
            Receive(*peer);
        if (peer->fd >= 0 && (events & EPOLLOUT))
            Flush(*peer);
    }

    void AcceptAll() {
        while (true) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
                // Out of descriptors: wait a little instead of spinning on the listener.
                epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
                acceptPaused_ = true;
                return;
            }
            // Usually the queue of connections is empty. After another error the listener is
            // reported again as long as connections wait, because epoll is level-triggered here.
            if (fd < 0)
                return;
            int noDelay = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            auto peer = std::make_unique<Peer>();
            peer->fd = fd;
            Watch(*peer, EPOLL_CTL_ADD, EPOLLIN);
            peers_.push_back(std::move(peer));
        }
    }

    void ResumeAccepting() {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
        acceptPaused_ = false;
    }

    void Watch(Peer& peer, int op, std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = &peer;
        epoll_ctl(epoll_, op, peer.fd, &ev);
    }

    void Receive(Peer& peer) {
        int waiting = 0;
        ioctl(peer.fd, FIONREAD, &waiting);
        // One receive takes all that waits: 5000 bytes waiting ask for 5000. At a close nothing
        // waits, and asking for at least 1 byte lets recv report the end with 0; a request for 0
        // bytes would give 0 in any case.
        std::size_t want = std::max(waiting, 1);
        if (buffer_.size() < want)
            buffer_.resize(want);
        ssize_t n = recv(peer.fd, buffer_.data(), want, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0)
            return Drop(peer);
        // Each read counts as one message. It goes out whole, to the sender too, if it begins with
        // one of the two marks; otherwise it is discarded.
        std::string_view message(buffer_.data(), std::size_t(n));
        if (message.starts_with("#M") || message.starts_with("#P"))
            Broadcast(message);
    }

    void Broadcast(std::string_view message) {
        // Drop only marks a peer, so the vector keeps its size and order during the loop, even if
        // the sender itself is dropped. The message lies in buffer_, not in a peer.
        for (std::size_t i = 0, count = peers_.size(); i < count; ++i) {
            Peer& peer = *peers_[i];
            if (peer.fd < 0)
                continue;
            if (peer.queuedAt < peer.queued.size()) {
                peer.queued.append(message); // behind what waits, to keep order
                // Only unsent bytes count: a queue of 9 MiB with 2 MiB already sent stands at 7
                // and stays.
                if (peer.queued.size() - peer.queuedAt > kQueueLimit)
                    Drop(peer);
                continue;
            }
            ssize_t n = send(peer.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) {
                Drop(peer);
                continue;
            }
            // A full socket counts as 0 bytes sent, so the whole message is queued.
            std::size_t sent = n < 0 ? 0 : std::size_t(n);
            if (sent == message.size())
                continue;
            // If 600 of 1000 bytes were taken, the last 400 wait here, and EPOLLOUT tells when the
            // socket has room again.
            peer.queued.assign(message.substr(sent));
            peer.queuedAt = 0;
            Watch(peer, EPOLL_CTL_MOD, EPOLLIN | EPOLLOUT);
        }
    }

    // Sends once per readiness. EPOLLOUT is watched only while bytes wait, so the queue is not
    // empty here. A partial send just moves queuedAt; the string is emptied when all of it has
    // gone.
    void Flush(Peer& peer) {
        ssize_t n = send(peer.fd, peer.queued.data() + peer.queuedAt,
                         peer.queued.size() - peer.queuedAt, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN)
            return Drop(peer);
        peer.queuedAt += n < 0 ? 0 : std::size_t(n);
        if (peer.queuedAt < peer.queued.size())
            return;
        peer.queued.clear();
        peer.queuedAt = 0;
        // An idle socket is nearly always writable, so leaving EPOLLOUT on would end every wait at
        // once.
        Watch(peer, EPOLL_CTL_MOD, EPOLLIN);
    }

    void Drop(Peer& peer) {
        // Closing the descriptor also takes it out of epoll. The Peer stays, since the current
        // batch may still point to it.
        close(peer.fd);
        peer.fd = -1;
        // Unlike clear, the swap gives the queue's memory back at once.
        std::string().swap(peer.queued);
        dropped_ = true;
    }

    int listener_;
    int epoll_;
    bool acceptPaused_ = false;
    bool dropped_ = false;
    std::vector<std::unique_ptr<Peer>> peers_; // accept order
    std::vector<char> buffer_;
};

// Listens on the loopback address only, and exits the program on failure. getsockname reads the
// port back, so that a request for port 0 prints the one the system picked.
int ListenOn(unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("parlan-baseline");
        std::exit(1);
    }
    std::fprintf(stderr, "parlan-baseline: listening on 127.0.0.1:%u\n", ntohs(addr.sin_port));
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    // Wrong arguments give 65536, which the range test below refuses. "80x" is refused as well,
    // because end then points at the x.
    unsigned long port = argc == 3 && std::string_view(argv[1]) == "--port"
                             ? std::strtoul(argv[2], &end, 10)
                             : 65536;
    if (port > 65535 || !end || *end != '\0') {
        std::fprintf(stderr, "usage: parlan-baseline --port P   (0: the system picks)\n");
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = [](int) { stopping = 1; };
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Every connection takes a descriptor, so the soft limit is raised to the hard one.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    int listener = ListenOn(unsigned(port));
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev);
    Relay(listener, epoll).Run();
    return 0;
}
