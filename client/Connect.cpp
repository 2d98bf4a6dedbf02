/*
 * Opens a TCP connection by trying the resolved addresses in turn until one accepts. The helpers
 * report failure through errno, which has to survive until ConnectTo turns it into text; a failed
 * name lookup has its own codes and its own text function.
 */
#include "client/Connect.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace client {
namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// Counts for each address by itself, so a host with three silent addresses takes about 30 seconds
// to fail.
constexpr int kConnectTimeoutMs = 10'000;

// Connects without blocking for longer than kConnectTimeoutMs, so an address
// that never answers cannot freeze the client while it reconnects.
bool ConnectWithin(int fd, const addrinfo& address) {
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return true;
    // A connect still under way makes the socket writable when it succeeds and also when it fails,
    // so SO_ERROR has to tell the two apart.
    if (errno != EINPROGRESS)
        return false;
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&wait, 1, kConnectTimeoutMs)) < 0 && errno == EINTR) {
    }
    // poll leaves errno alone when the time runs out, so the reason is set here. The test on
    // `ready` below then skips getsockopt, which could overwrite it.
    if (ready == 0)
        errno = ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return false;
    errno = error;
    return error == 0;
}

int ConnectOne(const addrinfo& address) {
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    address.ai_protocol);
    if (fd < 0)
        return -1;
    if (ConnectWithin(fd, address)) {
        // The caller is promised a blocking socket; the flag was needed only for the timed
        // connect.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Each message should leave at once, on its own, because the server
        // takes whatever one read brings as one message.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    // close may change errno, and ConnectTo still needs the reason the connect failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

} // namespace

int ConnectTo(const std::string& host, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(status);
        return -1;
    }
    // Frees the list on every return below, also the one inside the loop.
    AddressList addresses(found, &freeaddrinfo);
    int lastErrno = 0;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        int fd = ConnectOne(*address);
        if (fd >= 0)
            return fd;
        lastErrno = errno;
    }
    error = "cannot connect to " + host + ":" + service + ": " + std::strerror(lastErrno);
    return -1;
}

} // namespace client
