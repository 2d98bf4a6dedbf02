#include "client/Connect.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace client {
namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

int ConnectOne(const addrinfo& address) {
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return -1;
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        // Each message should leave at once, on its own, because the server
        // takes whatever one read brings as one message.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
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
