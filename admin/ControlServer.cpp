/*
 * Serves the control socket from the server's event loop on non-blocking sockets. Accept takes
 * waiting connections and Admit gives those within the limit a Peer with its uid and deadline;
 * Read gathers bytes up to a newline and runs the command, Answer switches the peer to sending,
 * and Write sends until Drop closes it. Drop destroys the Peer, so callers must not touch it after
 * a call that may get there. One timer covers the peers' deadlines and the pause in accepting, so
 * a change to either ends in ArmTimer.
 */
#include "admin/ControlServer.h"

#include "admin/Commands.h"
#include "admin/Protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace admin {

namespace {

using Clock = net::Loop::Clock;

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since the zero after it must fit: 108 bytes on
    // Linux hold 107 characters.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    return true;
}

// Whether a server listens on the socket file at path now.
bool Answers(const sockaddr_un& address) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // EAGAIN means that a listener is there but its queue is full. A file left by a dead server
    // gives ECONNREFUSED.
    bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                   errno == EAGAIN;
    close(fd);
    return answers;
}

} // namespace

// Lives on the heap because the loop refers to it as a watcher, and its address must hold while
// peers_ grows or shifts.
struct ControlServer::Peer final : net::Loop::Watcher {
    Peer(ControlServer& owner, int fd, uid_t uid) : owner(owner), fd(fd), uid(uid) {}
    void Ready(uint32_t events) override { owner.HandlePeer(*this, events); }

    ControlServer& owner;
    int fd;
    uid_t uid;
    std::string input;
    std::string output;
    std::size_t written = 0;
    bool answered = false;
    // Set once in Admit and not moved by later traffic, so sending byte by byte gains no time.
    Clock::time_point deadline;
};

ControlServer::ControlServer(net::Loop& loop, Room& room, Bans& bans, Journal journal,
                             Limits limits)
    : loop_(loop), room_(room), bans_(bans), journal_(std::move(journal)), limits_(limits),
      timer_(loop, [this] { DropExpired(); }) {}

ControlServer::~ControlServer() {
    Close();
}

Outcome ControlServer::Open(const std::string& path) {
    if (listen_ >= 0)
        return {};
    sockaddr_un address;
    if (!FillAddress(path, address))
        return {false, "control socket path too long or empty: " + path};
    struct stat existing {};
    // lstat looks at the link itself, so a symbolic link is refused even when it leads to a
    // socket.
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return {false, "control socket " + path + " exists and is not a socket"};
        if (Answers(address))
            return {false, "control socket " + path + " is in use by another server"};
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {false, Errno("control socket")};
    // Bound first with the process's umask, then opened to the group.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0660) != 0 || listen(fd, 16) != 0) {
        // The text is made before close(), which may change errno.
        std::string error = Errno("control socket " + path);
        close(fd);
        return {false, error};
    }
    struct stat bound {};
    stat(path.c_str(), &bound);
    if (int error = loop_.Watch(fd, EPOLLIN, listenWatcher_)) {
        close(fd);
        unlink(path.c_str());
        return {false, std::string("control socket epoll_ctl: ") + std::strerror(error)};
    }
    // Set only now that the steps above have worked, so after a failure listen_ is still -1 and
    // Open can be called again.
    listen_ = fd;
    path_ = path;
    inode_ = bound.st_ino;
    return {};
}

void ControlServer::Close() {
    while (!peers_.empty())
        Drop(*peers_.back());
    if (listen_ < 0)
        return;
    loop_.Unwatch(listen_);
    close(listen_);
    listen_ = -1;
    resumeAt_.reset();
    // Only our own file: a later server may have taken the path meanwhile.
    struct stat now {};
    if (stat(path_.c_str(), &now) == 0 && now.st_ino == inode_)
        unlink(path_.c_str());
    ArmTimer();
}

void ControlServer::Accept() {
    while (listen_ >= 0 && !resumeAt_) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors, say: the socket stays readable, so rest
            // instead of spinning.
            loop_.Rewatch(listen_, 0);
            // DropExpired turns watching back on once this has passed; until then the loop above
            // does not run.
            resumeAt_ = Clock::now() + std::chrono::milliseconds(100);
            ArmTimer();
        }
        if (fd < 0)
            return;
        Admit(fd);
    }
}

void ControlServer::Admit(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (peers_.size() >= limits_.maxPeers ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        close(fd);
        return;
    }
    auto peer = std::make_unique<Peer>(*this, fd, credentials.uid);
    peer->deadline = Clock::now() + limits_.timeout;
    if (loop_.Watch(fd, EPOLLIN | EPOLLRDHUP, *peer) != 0) {
        close(fd);
        return;
    }
    peers_.push_back(std::move(peer));
    ArmTimer();
}

void ControlServer::HandlePeer(Peer& peer, uint32_t events) {
    if (events & EPOLLERR) {
        Drop(peer);
        return;
    }
    // A client may send its line and shut down its sending side at once. EPOLLRDHUP therefore
    // leads to a read and not to a drop, and the request is still taken and answered.
    if (!peer.answered && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
        Read(peer);
        return;
    }
    if (peer.answered && (events & (EPOLLOUT | EPOLLHUP)))
        Write(peer);
}

void ControlServer::Read(Peer& peer) {
    char buffer[kMaxRequest];
    // Above zero here, because a full buffer without a newline is answered below and then no
    // longer read. With zero, recv() would return 0 and look like a closed peer. With 1000 bytes
    // held, 24 more may come.
    std::size_t room = kMaxRequest - peer.input.size();
    ssize_t got = recv(peer.fd, buffer, room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        Drop(peer); // Gone before a whole request.
        return;
    }
    peer.input.append(buffer, static_cast<std::size_t>(got));
    std::size_t end = peer.input.find('\n');
    std::string who = "control: uid " + std::to_string(peer.uid) + ": ";
    if (end == std::string::npos) {
        // 1023 characters and a newline fit; 1024 bytes without one do not.
        if (peer.input.size() < kMaxRequest)
            return;
        journal_(who + "request longer than " + std::to_string(kMaxRequest) + " bytes refused");
        Answer(peer, EncodeAnswer(Failure("request too long")));
        return;
    }
    std::string error;
    std::optional<Request> request =
        ParseRequest(std::string_view(peer.input).substr(0, end), &error);
    if (!request) {
        journal_(who + "bad request: " + error);
        Answer(peer, EncodeAnswer(Failure(error)));
        return;
    }
    CommandResult result = RunCommand(*request, room_, bans_);
    // Journaled before the answer, since Answer may destroy the peer.
    journal_(who + result.journal);
    Answer(peer, EncodeAnswer(result.answer));
}

void ControlServer::Answer(Peer& peer, const std::string& bytes) {
    peer.answered = true;
    peer.output = bytes;
    peer.input.clear();
    // Whatever else the peer sends is not read.
    loop_.Rewatch(peer.fd, EPOLLOUT);
    Write(peer);
}

void ControlServer::Write(Peer& peer) {
    while (peer.written < peer.output.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would by default end
        // the process.
        ssize_t sent = send(peer.fd, peer.output.data() + peer.written,
                            peer.output.size() - peer.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (sent <= 0)
            break;
        peer.written += static_cast<std::size_t>(sent);
    }
    Drop(peer);
}

void ControlServer::Drop(Peer& peer) {
    // Unwatched while the descriptor is still open, since its number may be reused after close().
    loop_.Unwatch(peer.fd);
    close(peer.fd);
    std::erase_if(peers_, [&](const std::unique_ptr<Peer>& held) { return held.get() == &peer; });
    ArmTimer();
}

void ControlServer::DropExpired() {
    Clock::time_point now = Clock::now();
    if (resumeAt_ && *resumeAt_ <= now) {
        resumeAt_.reset();
        if (listen_ >= 0)
            loop_.Rewatch(listen_, EPOLLIN);
    }
    // Backwards, because Drop erases from the vector: dropping 1 of 0, 1 and 2 moves 2 into its
    // place, and that one has been checked.
    for (std::size_t i = peers_.size(); i-- > 0;) {
        if (peers_[i]->deadline <= now)
            Drop(*peers_[i]);
    }
    ArmTimer();
}

void ControlServer::ArmTimer() {
    // The earliest moment wins: a rest ending in 100 ms goes before a deadline 3 s away. With
    // nothing pending the timer is cancelled.
    std::optional<Clock::time_point> first = resumeAt_;
    for (const auto& peer : peers_) {
        if (!first || peer->deadline < *first)
            first = peer->deadline;
    }
    if (first)
        timer_.ArmAt(*first);
    else
        timer_.Cancel();
}

} // namespace admin
