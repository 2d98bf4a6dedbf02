#include "net/ServerSocket.h"

#include "net/ServerSocketImpl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// Chat clients stay silent until polled, so a connection that the kernel
// completes but cannot queue is never heard of: make the queue as long as the
// system allows, not 5.
constexpr int kBacklog = SOMAXCONN;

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

uint16_t LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The socket address for text and port; false when text is not a numeric address.
bool ListenAddress(const std::string& text, uint16_t port, sockaddr_storage& address,
                   socklen_t& size) {
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        size = sizeof v4;
        return true;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        size = sizeof v6;
        return true;
    }
    return false;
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
    sockaddr_storage address{};
    socklen_t size = 0;
    if (!ListenAddress(Address, static_cast<uint16_t>(Port), address, size))
        throw ESocketError(SocketErrorText(EINVAL, "inet_pton"));
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError("Can't create new socket");
    // Start must work again at once after Stop, while old connections linger.
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // "::" means both families whatever the system's bindv6only default.
    if (address.ss_family == AF_INET6) {
        int v6Only = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
        FailOpen(fd, errno, "bind");
    if (listen(fd, kBacklog) != 0)
        FailOpen(fd, errno, "listen");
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
    impl_->KeepWithinTotal();
}

const Limits& ServerSocket::GetLimits() const {
    return impl_->limits_;
}

std::size_t ServerSocket::QueuedMemory() const {
    return impl_->budget_.Used();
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
