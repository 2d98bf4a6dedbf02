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
    impl.processing = true;
    struct EndOfBatch {
        Impl& impl;
        ~EndOfBatch() {
            impl.processing = false;
            impl.retired.clear();
            impl.FreeClosed();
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
    return impl_->listenFd >= 0;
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
    if (int error = impl_->events.Add(fd, Impl::kListenToken, EPOLLIN))
        FailOpen(fd, error, "epoll_ctl");
    impl_->listenFd = fd;
    impl_->boundPort = LocalPort(fd);
}

void ServerSocket::Close() {
    Impl& impl = *impl_;
    ++impl.generation;
    impl.deferred.clear();
    if (impl.sends)
        impl.sends->Clear();
    impl.CloseConnections();
    impl.StopListening();
    impl.events.ClearWake();
}

uint16_t ServerSocket::BoundPort() const {
    return impl_->boundPort;
}

int ServerSocket::ActiveConnections() const {
    return static_cast<int>(impl_->clients.size());
}

relay::Connection& ServerSocket::Connections(int index) {
    return Client(index);
}

ClientSocket& ServerSocket::Client(int index) {
    // at(): a loop that outlives a Close() from inside it fails loudly, not wildly.
    return *impl_->clients.at(static_cast<std::size_t>(index));
}

int ServerSocket::EventHandle() const {
    return impl_->events.Handle();
}

void ServerSocket::ProcessEvents() {
    Impl& impl = *impl_;
    if (impl.processing)
        return;
    RunBatch(impl, [&impl] {
        impl.RunDeferred();
        constexpr int kBatch = 64;
        epoll_event ready[kBatch];
        int count = impl.events.Poll(ready, kBatch);
        for (int i = 0; i < count; ++i) {
            impl.Dispatch(ready[i]);
            impl.RunDeferred();
        }
    });
}

void ServerSocket::Batch(const std::function<void()>& work) {
    Impl& impl = *impl_;
    if (impl.processing) {
        work();
        return;
    }
    RunBatch(impl, work);
}

void ServerSocket::Impl::CloseConnections() {
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
        (*it)->Shut();
    if (processing) {
        for (auto& client : clients)
            retired.push_back(std::move(client));
    }
    clients.clear();
}

void ServerSocket::Impl::StopListening() {
    events.StopTimer();
    acceptPaused = false;
    acceptFailing = false;
    boundPort = 0;
    if (listenFd < 0)
        return;
    events.Remove(listenFd);
    close(listenFd);
    listenFd = -1;
}

void ServerSocket::Impl::Dispatch(const epoll_event& event) {
    switch (event.data.u64) {
    case EventSet::kWakeToken:
        events.ClearWake();
        return;
    case EventSet::kTimerToken:
        events.StopTimer();
        ResumeAccept();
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
    if (self.OnEventsHandled) {
        try {
            self.OnEventsHandled();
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
    if (sends && !sends->Empty())
        sends->Submit();
}

void ServerSocket::Impl::Report(const std::string& message) {
    if (!self.OnError)
        return;
    try {
        self.OnError(message);
    } catch (...) {
        // The error report itself failed; there is nowhere left to tell.
    }
}

} // namespace net
