#include "net/ListenSocket.h"

#include "net/SocketError.h"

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

[[noreturn]] void FailOpen(int fd, Where where, int error, const char* api) {
    close(fd);
    throw ESocketError(SocketError::Call(error, api, where));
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

std::string PeerText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    if (address.ss_family != AF_INET)
        return {};
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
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

int OpenListenSocket(const std::string& text, uint16_t port, Where where) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (!ListenAddress(text, port, address, size))
        throw ESocketError(SocketError::Call(EINVAL, "inet_pton", where));
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(SocketError::Message("Can't create new socket", where));
    // Start must work again at once after Stop, while old connections linger.
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // "::" means both families whatever the system's bindv6only default.
    if (address.ss_family == AF_INET6) {
        int v6Only = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
        FailOpen(fd, where, errno, "bind");
    if (listen(fd, kBacklog) != 0)
        FailOpen(fd, where, errno, "listen");
    return fd;
}

// Linux hands pending network errors of the new connection to accept(2);
// they end that connection only, so accepting goes on.
bool IsTransientAcceptError(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
}

} // namespace net
