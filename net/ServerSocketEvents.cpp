// How ready descriptors become connect, read and disconnect events.
#include "net/ListenSocket.h"
#include "net/ServerSocketImpl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// How long accepting rests after the process ran out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetry{100};

} // namespace

void ServerSocket::Impl::Defer(ClientSocket& client, std::string message) {
    deferred_.push_back({&client, std::move(message)});
    if (!processing_)
        events_.Wake();
}

void ServerSocket::Impl::HandleClient(ClientSocket& client, uint32_t ready) {
    // Closed, failed or discarded earlier in this batch.
    if (!client.Connected())
        return;
    if (ready & EPOLLERR) {
        int error = client.TakeError();
        uint64_t before = generation_;
        CloseWithEvent(client);
        if (before == generation_)
            Report(AsyncSocketErrorText(error != 0 ? error : EIO));
        return;
    }
    if (ready & EPOLLOUT) {
        client.FlushOutput();
        if (!client.Connected())
            return;
    }
    // Data that arrived before the peer closed is delivered first.
    if ((ready & EPOLLIN) && client.ReadWatched() && !client.throttled_ &&
        client.BytesWaiting() > 0) {
        RaiseRead(client);
        if (!client.Connected())
            return;
    }
    bool peerClosed = (ready & EPOLLHUP) || ((ready & EPOLLRDHUP) && client.BytesWaiting() == 0);
    if (peerClosed)
        CloseWithEvent(client);
}

void ServerSocket::Impl::RaiseRead(ClientSocket& client) {
    client.BeginReadEvent();
    Raise(self_.OnClientRead, client);
    if (!client.Connected() || client.ReadTaken())
        return;
    client.PauseReading();
}

// The departing connection is still listed but no longer connected while its
// handler runs, so a poll from the handler skips it and cannot close it again.
void ServerSocket::Impl::CloseWithEvent(ClientSocket& client) {
    if (!client.TakeDisconnect())
        return;
    client.Silence();
    uint64_t before = generation_;
    Raise(self_.OnClientDisconnect, client);
    if (before == generation_)
        client.Shut();
}

void ServerSocket::Impl::RunDeferred() {
    while (!deferred_.empty()) {
        Failure failure = std::move(deferred_.front());
        deferred_.pop_front();
        uint64_t before = generation_;
        CloseWithEvent(*failure.client);
        if (before == generation_)
            Report(failure.message);
    }
}

void ServerSocket::Impl::FreeClosed() {
    auto closed = [](const std::unique_ptr<ClientSocket>& client) { return client->Handle() < 0; };
    if (std::erase_if(clients_, closed) > 0)
        ResumeAccept();
}

void ServerSocket::Impl::AcceptPending() {
    uint64_t before = generation_;
    while (listenFd_ >= 0 && before == generation_ && !acceptPaused_) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            acceptFailing_ = false;
            AddClient(fd);
            continue;
        }
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            acceptFailing_ = false;
            return;
        }
        if (!IsTransientAcceptError(error))
            PauseAccept(error);
    }
}

void ServerSocket::Impl::AddClient(int fd) {
    // Every message is whole when it is sent. With Nagle, a sender's own
    // copy waited for its delayed ACK (about 40 ms), and two messages could
    // share one segment and be read as one by a client.
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto client = std::make_unique<ClientSocket>(*this, fd);
    if (int error = client->StartWatching()) {
        Report(SocketErrorText(error, "epoll_ctl"));
        return;
    }
    ClientSocket& added = *client;
    clients_.push_back(std::move(client));
    Raise(self_.OnClientConnect, added);
    RunDeferred();
}

// Out of descriptors (or another lasting failure): the listening socket stays
// readable, so stop watching it until a connection is freed or a short rest ends.
void ServerSocket::Impl::PauseAccept(int error) {
    acceptPaused_ = true;
    events_.Remove(listenFd_);
    acceptResumeAt_ = TokenBucket::Clock::now() + kAcceptRetry;
    ArmTimer();
    if (acceptFailing_)
        return;
    acceptFailing_ = true;
    Report(SocketErrorText(error, "accept"));
}

void ServerSocket::Impl::ResumeAccept() {
    if (!acceptPaused_ || listenFd_ < 0)
        return;
    acceptPaused_ = false;
    acceptResumeAt_.reset();
    ArmTimer();
    if (int error = events_.Add(listenFd_, kListenToken, EPOLLIN))
        PauseAccept(error);
}

std::size_t ServerSocket::Impl::LargestQueue() const {
    ClientSocket* largest = LargestQueueOf(clients_);
    return largest ? largest->QueueCost() : 0;
}

void ServerSocket::Impl::CloseLargestQueue() {
    if (ClientSocket* largest = LargestQueueOf(clients_))
        largest->Fail(ENOBUFS, "send");
}

void ServerSocket::Impl::Throttle(ClientSocket& client, TokenBucket::Clock::time_point until) {
    if (!client.throttled_)
        throttled_.push_back(&client);
    client.throttled_ = true;
    client.resumeAt_ = until;
    client.UpdateWatch();
    ArmTimer();
}

void ServerSocket::Impl::Unthrottle(ClientSocket& client) {
    client.throttled_ = false;
    std::erase(throttled_, &client);
}

void ServerSocket::Impl::ResumeDue() {
    auto now = TokenBucket::Clock::now();
    if (acceptResumeAt_ && now >= *acceptResumeAt_)
        ResumeAccept();
    auto due = [now](ClientSocket* client) { return client->resumeAt_ <= now; };
    for (ClientSocket* client : throttled_) {
        if (due(client)) {
            client->throttled_ = false;
            client->UpdateWatch();
        }
    }
    std::erase_if(throttled_, [](ClientSocket* client) { return !client->throttled_; });
    ArmTimer();
}

// The one timer is set for the earliest of the accept retry and the ends of
// the throttled connections' waits.
void ServerSocket::Impl::ArmTimer() {
    std::optional<TokenBucket::Clock::time_point> next = acceptResumeAt_;
    for (ClientSocket* client : throttled_) {
        if (!next || client->resumeAt_ < *next)
            next = client->resumeAt_;
    }
    if (!next) {
        events_.StopTimer();
        return;
    }
    events_.StartTimerAt(*next);
}

} // namespace net
