/*
 * Moves one connection's bytes without blocking and keeps its epoll registration in step with what
 * it needs next. SendText() offers bytes to the kernel and queues the rest; UpdateWatch() then
 * asks for EPOLLOUT, and FlushOutput() drains the queue. A failure silences the connection at
 * once, while its events are left to the owner.
 */
#include "platform/ClientSocket.h"

#include "platform/ServerSocketImpl.h"

#include <cerrno>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

ClientSocket::ClientSocket(ServerSocket::Impl& owner, int fd) : owner_(owner), fd_(fd) {}

ClientSocket::~ClientSocket() {
    Shut();
}

std::string ClientSocket::ReceiveText() {
    if (!connected_)
        return {};
    receiveCalled_ = true;
    // Turns EPOLLIN back on after reading was switched off, even if nothing waits now.
    if (!readWatched_) {
        readWatched_ = true;
        UpdateWatch();
    }
    int waiting = BytesWaiting();
    if (waiting <= 0)
        return {};
    std::string text(static_cast<std::size_t>(waiting), '\0');
    ssize_t got = recv(fd_, text.data(), text.size(), MSG_DONTWAIT);
    if (got >= 0) {
        text.resize(static_cast<std::size_t>(got));
        return text;
    }
    if (!WouldBlock(errno))
        Fail(errno, "recv");
    return {};
}

// The one place where a message is offered to the kernel and the rest queued.
void ClientSocket::SendText(const SharedText& text) {
    if (!connected_ || !text || text->empty())
        return;
    std::size_t sent = 0;
    // Only an empty queue allows a direct send; otherwise new bytes would overtake older ones.
    if (queue_.Empty()) {
        ssize_t written = send(fd_, text->data(), text->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && !WouldBlock(errno)) {
            Fail(errno, "send");
            return;
        }
        // Would-block counts as zero bytes taken, so the whole text is queued from offset 0.
        sent = written < 0 ? 0 : static_cast<std::size_t>(written);
        if (sent == text->size())
            return;
    }
    // The limit itself is allowed: with 8,388,600 bytes queued, 8 more fit and 9 fail the
    // connection.
    if (queue_.Bytes() + (text->size() - sent) > ServerSocket::kMaxQueuedBytes) {
        Fail(ENOBUFS, "send");
        return;
    }
    queue_.Push(text, sent);
    UpdateWatch();
}

void ClientSocket::SendText(std::string_view text) {
    SendText(std::make_shared<const std::string>(text));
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
    int error = owner_.events.Add(fd_, Token(), watched_);
    registered_ = error == 0;
    return error;
}

void ClientSocket::UpdateWatch() {
    if (!registered_)
        return;
    // With reading off and an empty queue this is 0, yet epoll still reports EPOLLERR and
    // EPOLLHUP.
    uint32_t wanted = readWatched_ ? EPOLLIN | EPOLLRDHUP : 0;
    if (!queue_.Empty())
        wanted |= EPOLLOUT;
    if (wanted == watched_)
        return;
    // watched_ changes only on success, so the next call retries a failed Modify.
    if (owner_.events.Modify(fd_, Token(), wanted) == 0)
        watched_ = wanted;
}

void ClientSocket::StopWatching() {
    if (!registered_)
        return;
    owner_.events.Remove(fd_);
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
    queue_.Clear();
    StopWatching();
}

void ClientSocket::Shut() {
    // Leaves epoll before close(), after which the descriptor's number could belong to another
    // socket.
    Silence();
    disconnectRaised_ = true;
    // Already -1 when the destructor repeats an earlier Shut().
    if (fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
}

} // namespace platform
