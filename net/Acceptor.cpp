#include "net/Acceptor.h"

#include "net/ListenSocket.h"

#include <cerrno>
#include <chrono>
#include <sys/epoll.h>
#include <unistd.h>

namespace net {

namespace {

// How long accepting rests after the process ran out of descriptors.
constexpr std::chrono::milliseconds kRetry{100};

} // namespace

Acceptor::Acceptor(Loop& loop, Where where, Accepted accepted, Failed failed)
    : loop_(loop), where_(where), accepted_(std::move(accepted)), failed_(std::move(failed)),
      retry_(loop, [this] { Resume(); }) {}

Acceptor::~Acceptor() {
    Close();
}

void Acceptor::Open(const std::string& address, uint16_t port) {
    if (Active())
        return;
    int fd = OpenListenSocket(address, port, where_);
    if (int error = loop_.Watch(fd, EPOLLIN, *this)) {
        close(fd);
        throw ESocketError(SocketError::Call(error, "epoll_ctl", where_));
    }
    fd_ = fd;
    port_ = LocalPort(fd);
}

void Acceptor::Close() {
    retry_.Cancel();
    resting_ = false;
    failing_ = false;
    port_ = 0;
    if (fd_ < 0)
        return;
    loop_.Unwatch(fd_);
    close(fd_);
    fd_ = -1;
}

void Acceptor::Ready(uint32_t) {
    for (int taken = 0; taken < kPerPass && fd_ >= 0 && !resting_; ++taken) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        int fd =
            accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            failing_ = false;
            // May close this listener.
            accepted_(fd, peer);
            continue;
        }
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            failing_ = false;
            return;
        }
        if (!IsTransientAcceptError(error))
            Rest(error);
    }
}

// Out of descriptors (or another lasting failure): the listening socket stays
// readable, so it is not watched until a connection is freed or a short rest ends.
void Acceptor::Rest(int error) {
    resting_ = true;
    loop_.Unwatch(fd_);
    retry_.ArmIn(kRetry);
    if (failing_)
        return;
    failing_ = true;
    failed_(SocketError::Call(error, "accept", where_));
}

void Acceptor::Resume() {
    if (!resting_ || fd_ < 0)
        return;
    resting_ = false;
    retry_.Cancel();
    if (int error = loop_.Watch(fd_, EPOLLIN, *this))
        Rest(error);
}

} // namespace net
