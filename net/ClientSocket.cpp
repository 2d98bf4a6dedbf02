#include "net/ClientSocket.h"

#include "net/ServerSocketImpl.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

ClientSocket::ClientSocket(ServerSocket::Impl& owner, int fd)
    : owner_(owner), fd_(fd), queue_(owner.budget_) {
    if (owner.limits_.floodLimit)
        flood_.emplace(TokenBucket::Clock::now());
}

ClientSocket::~ClientSocket() {
    Shut();
}

std::string ClientSocket::ReceiveText() {
    if (!connected_)
        return {};
    receiveCalled_ = true;
    if (!readWatched_) {
        readWatched_ = true;
        UpdateWatch();
    }
    int waiting = BytesWaiting();
    if (waiting <= 0)
        return {};
    // The kernel's receive buffer grows to tens of MiB under a flood; one read
    // that large, queued to every reader, would push readers that keep up past
    // the output bound. Far above any chat text, and the rest comes next read.
    std::string text(std::min<std::size_t>(static_cast<std::size_t>(waiting), kMaxReceive), '\0');
    ssize_t got = recv(fd_, text.data(), text.size(), MSG_DONTWAIT);
    if (got >= 0) {
        text.resize(static_cast<std::size_t>(got));
        ChargeFlood(text.size());
        return text;
    }
    if (!WouldBlock(errno))
        Fail(errno, "recv");
    return {};
}

void ClientSocket::ChargeFlood(std::size_t bytes) {
    if (!flood_ || bytes == 0)
        return;
    if (auto until = flood_->ChargeNow(bytes))
        owner_.Throttle(*this, *until);
}

// The one place where a message is offered to the kernel; Sent() takes the outcome.
void ClientSocket::SendText(const SharedText& text, TextKind kind) {
    if (!connected_ || !text || text->empty())
        return;
    // Behind what is still on its way, to keep the order.
    if (sendPending_ || !queue_.Empty()) {
        Keep(text, 0, false, kind);
        return;
    }
    offeredKind_ = kind;
    if (owner_.Batching()) {
        owner_.sends_->Add(*this, text);
        sendPending_ = true;
        return;
    }
    ssize_t written = send(fd_, text->data(), text->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Sent(text, written < 0 ? -errno : written);
}

void ClientSocket::Sent(const SharedText& text, long result) {
    sendPending_ = false;
    if (!connected_)
        return;
    if (result < 0 && !WouldBlock(static_cast<int>(-result))) {
        Fail(static_cast<int>(-result), "send");
        return;
    }
    std::size_t sent = result < 0 ? 0 : static_cast<std::size_t>(result);
    if (sent < text->size()) {
        // Once the kernel has part of it, a list can no longer give way.
        Keep(text, sent, true, sent == 0 ? offeredKind_ : TextKind::ChatText);
        return;
    }
    // Messages that came while this one was on its way.
    if (!queue_.Empty())
        FlushOutput();
}

void ClientSocket::Keep(const SharedText& text, std::size_t offset, bool first, TextKind kind) {
    if (first)
        queue_.PushFront(text, offset, kind);
    else
        queue_.Push(text, offset, kind);
    if (queue_.Cost() > owner_.limits_.maxQueuedPerConnection) {
        Fail(ENOBUFS, "send");
        return;
    }
    owner_.budget_.KeepWithinLimit();
    // A pending send decides on writability once it is reaped.
    if (connected_ && !sendPending_)
        UpdateWatch();
}

void ClientSocket::SendText(std::string_view text, TextKind kind) {
    SendText(std::make_shared<const std::string>(text), kind);
}

int ClientSocket::BytesWaiting() const {
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

int ClientSocket::TakeError() const {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

int ClientSocket::StartWatching() {
    watched_ = EPOLLIN | EPOLLRDHUP;
    int error = owner_.events_.Add(fd_, Token(), watched_);
    registered_ = error == 0;
    return error;
}

void ClientSocket::UpdateWatch() {
    if (!registered_)
        return;
    uint32_t wanted = readWatched_ && !throttled_ ? EPOLLIN | EPOLLRDHUP : 0;
    if (!queue_.Empty())
        wanted |= EPOLLOUT;
    if (wanted == watched_)
        return;
    if (owner_.events_.Modify(fd_, Token(), wanted) == 0)
        watched_ = wanted;
}

void ClientSocket::StopWatching() {
    if (!registered_)
        return;
    owner_.events_.Remove(fd_);
    registered_ = false;
    watched_ = 0;
}

void ClientSocket::FlushOutput() {
    if (int error = queue_.WriteTo(fd_)) {
        Fail(error, "send");
        return;
    }
    UpdateWatch();
}

// Never re-enters a handler: the disconnect and the error wait until the
// running handler has returned, and nothing more is sent to this peer.
void ClientSocket::Fail(int error, const char* api) {
    Silence();
    owner_.Defer(*this, SocketErrorText(error, api));
}

void ClientSocket::Silence() {
    connected_ = false;
    sendPending_ = false;
    queue_.Clear();
    if (throttled_)
        owner_.Unthrottle(*this);
    StopWatching();
}

void ClientSocket::Shut() {
    Silence();
    disconnectRaised_ = true;
    if (fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
}

} // namespace net
