#include "net/ServerSocket.h"

#include "net/ListenSocket.h"
#include "net/ServerSocketImpl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

[[noreturn]] void FailOpen(int& fd, int error, const char* api) {
    close(fd);
    fd = -1;
    throw ESocketError(SocketErrorText(error, api));
}

// Handlers run with sends held back; then the end of the pass is raised, the
// held sends go out together and failures are handled.
template <class Impl, class Work> void RunBatch(Impl& impl, const Work& work) {
    impl.processing_ = true;
    struct EndOfBatch {
        Impl& impl;
        ~EndOfBatch() {
            impl.processing_ = false;
            impl.retired_.clear();
            impl.FreeClosed();
            impl.budget_.TrimIfDrained();
        }
    } end{impl};
    work();
    impl.RaiseEventsHandled();
    impl.RunDeferred();
}

} // namespace

ServerSocket::ServerSocket() : impl_(std::make_unique<Impl>(*this)) {}

ServerSocket::~ServerSocket() {
    Close();
}

bool ServerSocket::Active() const {
    return impl_->listenFd_ >= 0;
}

void ServerSocket::Open() {
    if (Active())
        return;
    int fd = OpenListenSocket(Address, static_cast<uint16_t>(Port));
    if (int error = impl_->events_.Add(fd, Impl::kListenToken, EPOLLIN))
        FailOpen(fd, error, "epoll_ctl");
    impl_->listenFd_ = fd;
    impl_->boundPort_ = LocalPort(fd);
}

void ServerSocket::Close() {
    Impl& impl = *impl_;
    ++impl.generation_;
    impl.deferred_.clear();
    if (impl.sends_)
        impl.sends_->Clear();
    impl.CloseConnections();
    impl.StopListening();
    impl.events_.ClearWake();
    impl.budget_.TrimIfDrained();
}

void ServerSocket::SetLimits(const Limits& limits) {
    impl_->limits_ = limits;
    impl_->budget_.SetLimit(limits.maxQueued);
    impl_->budget_.KeepWithinLimit();
}

const Limits& ServerSocket::GetLimits() const {
    return impl_->limits_;
}

std::size_t ServerSocket::QueuedMemory() const {
    return impl_->budget_.Used();
}

QueueBudget& ServerSocket::Budget() {
    return impl_->budget_;
}

uint16_t ServerSocket::BoundPort() const {
    return impl_->boundPort_;
}

int ServerSocket::ActiveConnections() const {
    return static_cast<int>(impl_->clients_.size());
}

relay::Connection& ServerSocket::Connections(int index) {
    return Client(index);
}

ClientSocket& ServerSocket::Client(int index) {
    // at(): a loop that outlives a Close() from inside it fails loudly, not wildly.
    return *impl_->clients_.at(static_cast<std::size_t>(index));
}

int ServerSocket::EventHandle() const {
    return impl_->events_.Handle();
}

void ServerSocket::ProcessEvents() {
    Impl& impl = *impl_;
    if (impl.processing_)
        return;
    RunBatch(impl, [&impl] {
        impl.RunDeferred();
        constexpr int kBatch = 64;
        epoll_event ready[kBatch];
        int count = impl.events_.Poll(ready, kBatch);
        for (int i = 0; i < count; ++i) {
            impl.Dispatch(ready[i]);
            impl.RunDeferred();
        }
    });
}

void ServerSocket::Batch(const std::function<void()>& work) {
    Impl& impl = *impl_;
    if (impl.processing_) {
        work();
        return;
    }
    RunBatch(impl, work);
}

void ServerSocket::Impl::CloseConnections() {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        (*it)->Shut();
    if (processing_) {
        for (auto& client : clients_)
            retired_.push_back(std::move(client));
    }
    clients_.clear();
}

void ServerSocket::Impl::StopListening() {
    acceptPaused_ = false;
    acceptResumeAt_.reset();
    ArmTimer();
    acceptFailing_ = false;
    boundPort_ = 0;
    if (listenFd_ < 0)
        return;
    events_.Remove(listenFd_);
    close(listenFd_);
    listenFd_ = -1;
}

void ServerSocket::Impl::Dispatch(const epoll_event& event) {
    switch (event.data.u64) {
    case EventSet::kWakeToken:
        events_.ClearWake();
        return;
    case EventSet::kTimerToken:
        events_.StopTimer();
        ResumeDue();
        return;
    case kListenToken:
        AcceptPending();
        return;
    default:
        HandleClient(*reinterpret_cast<ClientSocket*>(event.data.u64), event.events);
    }
}

void ServerSocket::Impl::Raise(const SocketEvent& handler, ClientSocket& client) {
    if (!handler)
        return;
    try {
        handler(client);
    } catch (const std::exception& error) {
        Report(error.what());
    } catch (...) {
        Report("Unknown exception");
    }
    SubmitSends();
}

void ServerSocket::Impl::RaiseEventsHandled() {
    if (self_.OnEventsHandled) {
        try {
            self_.OnEventsHandled();
        } catch (const std::exception& error) {
            Report(error.what());
        } catch (...) {
            Report("Unknown exception");
        }
    }
    // And what the error reports sent, if anything.
    SubmitSends();
}

void ServerSocket::Impl::SubmitSends() {
    if (sends_ && !sends_->Empty())
        sends_->Submit();
}

void ServerSocket::Impl::Report(const std::string& message) {
    if (!self_.OnError)
        return;
    try {
        self_.OnError(message);
    } catch (...) {
        // The error report itself failed; there is nowhere left to tell.
    }
}

} // namespace net
