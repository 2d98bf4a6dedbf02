#include "net/TcpTransport.h"

#include "net/ClientSocket.h"
#include "net/SendBatch.h"
#include "net/ServerSocket.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

TcpTransport::TcpTransport(Loop& loop, QueueBudget& budget, int fd)
    : loop_(loop), fd_(fd), queue_(budget) {}

TcpTransport::~TcpTransport() {
    Shut();
}

bool TcpTransport::Connected() const {
    return Client().Connected();
}

int TcpTransport::Start() {
    watched_ = EPOLLIN | EPOLLRDHUP;
    int error = loop_.Watch(fd_, watched_, *this);
    registered_ = error == 0;
    return error;
}

std::string TcpTransport::Receive() {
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
    std::string text(
        std::min<std::size_t>(static_cast<std::size_t>(waiting), ClientSocket::kMaxReceive), '\0');
    ssize_t got = recv(fd_, text.data(), text.size(), MSG_DONTWAIT);
    if (got >= 0) {
        text.resize(static_cast<std::size_t>(got));
        Client().Charge(text.size());
        return text;
    }
    if (!WouldBlock(errno))
        Client().Fail(errno, "recv");
    return {};
}

// The one place where a message is offered to the kernel; Sent() takes the outcome.
void TcpTransport::Send(const relay::SharedText& text, relay::TextKind kind) {
    // Behind what is still on its way, to keep the order.
    if (sendPending_ || !queue_.Empty()) {
        Keep(text, 0, false, kind);
        return;
    }
    offeredKind_ = kind;
    ServerSocket& owner = Client().Owner();
    if (owner.Batching()) {
        owner.Sends()->Add(*this, text);
        sendPending_ = true;
        return;
    }
    ssize_t written = send(fd_, text->data(), text->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Sent(text, written < 0 ? -errno : written);
}

void TcpTransport::Sent(const relay::SharedText& text, long result) {
    sendPending_ = false;
    if (!Connected())
        return;
    if (result < 0 && !WouldBlock(static_cast<int>(-result))) {
        Client().Fail(static_cast<int>(-result), "send");
        return;
    }
    std::size_t sent = result < 0 ? 0 : static_cast<std::size_t>(result);
    if (sent < text->size()) {
        // Once the kernel has part of it, a list can no longer give way.
        Keep(text, sent, true, sent == 0 ? offeredKind_ : relay::TextKind::ChatText);
        return;
    }
    // Messages that came while this one was on its way.
    if (!queue_.Empty())
        FlushOutput();
}

void TcpTransport::Keep(const relay::SharedText& text, std::size_t offset, bool first,
                        relay::TextKind kind) {
    if (first)
        queue_.PushFront(text, offset, kind);
    else
        queue_.Push(text, offset, kind);
    if (!Client().CheckBounds())
        return;
    // A pending send decides on writability once it is reaped.
    if (!sendPending_)
        UpdateWatch();
}

void TcpTransport::Ready(uint32_t ready) {
    ClientSocket& client = Client();
    ServerSocket& owner = client.Owner();
    // Closed, failed or discarded earlier in this pass.
    if (!client.Connected())
        return;
    if (ready & EPOLLERR) {
        int error = TakeError();
        uint64_t before = owner.Generation();
        owner.CloseWithEvent(client, ReasonForError(error));
        if (before == owner.Generation())
            owner.Report(SocketError::Async(error != 0 ? error : EIO, client.Peer()));
        owner.RunDeferred();
        return;
    }
    if (ready & EPOLLOUT)
        FlushOutput();
    // Data that arrived before the peer closed is delivered first.
    if (client.Connected() && (ready & EPOLLIN) && readWatched_ && !paused_ && BytesWaiting() > 0) {
        receiveCalled_ = false;
        owner.RaiseRead(client);
        // Unread data would wake every pass; wait for the next receive.
        if (client.Connected() && !receiveCalled_) {
            readWatched_ = false;
            UpdateWatch();
        }
    }
    bool peerClosed = (ready & EPOLLHUP) || ((ready & EPOLLRDHUP) && BytesWaiting() == 0);
    if (client.Connected() && peerClosed)
        owner.CloseWithEvent(client);
    owner.RunDeferred();
}

int TcpTransport::BytesWaiting() const {
    int waiting = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

int TcpTransport::TakeError() const {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

void TcpTransport::PauseReading(bool paused) {
    paused_ = paused;
    UpdateWatch();
}

void TcpTransport::UpdateWatch() {
    if (!registered_)
        return;
    uint32_t wanted = readWatched_ && !paused_ ? EPOLLIN | EPOLLRDHUP : 0;
    if (!queue_.Empty())
        wanted |= EPOLLOUT;
    if (wanted == watched_)
        return;
    if (loop_.Rewatch(fd_, wanted) == 0)
        watched_ = wanted;
}

void TcpTransport::StopWatching() {
    if (!registered_)
        return;
    loop_.Unwatch(fd_);
    registered_ = false;
    watched_ = 0;
}

void TcpTransport::FlushOutput() {
    if (int error = queue_.WriteTo(fd_)) {
        Client().Fail(error, "send");
        return;
    }
    UpdateWatch();
}

void TcpTransport::Silence() {
    sendPending_ = false;
    queue_.Clear();
    StopWatching();
}

void TcpTransport::Shut() {
    Silence();
    if (fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
}

} // namespace net
