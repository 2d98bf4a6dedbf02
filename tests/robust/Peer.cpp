/*
 * Drives a non-blocking TCP client from a poll loop. Queue only stores bytes; Flush sends them,
 * and ReadAvailable hands what comes in to OnData, which may itself queue an answer. PumpPeers
 * calls both for the sockets that poll reports ready, and the waiting helpers repeat such rounds.
 * A peer drops out of the rounds once its stream ended or its descriptor is -1.
 */
#include "tests/robust/Peer.h"

#include "tests/support/LoopbackClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

namespace {

bool WouldBlock(int error) {
    // ENOTCONN counts as "not yet" because connect is started without waiting for it to complete.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ENOTCONN;
}

} // namespace

Peer::Peer(uint16_t port, int receiveBuffer, const char* from) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    // Set before connect, since the TCP window scale is settled in the handshake.
    if (receiveBuffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            // Saved first because close may overwrite errno. The close is needed here: a
            // constructor that throws never gets its destructor run.
            int error = errno;
            close(fd_);
            throw std::runtime_error("bind " + std::string(from) + ": " + std::strerror(error));
        }
    }
    sockaddr_in address = LoopbackAddress(port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        int error = errno;
        close(fd_);
        throw std::runtime_error("connect: " + std::string(std::strerror(error)));
    }
}

Peer::~Peer() {
    Close();
}

void Peer::Queue(std::string_view bytes) {
    // Storage is reused only when all is sent. With 4 of 10 bytes sent, the other 6 stay ahead of
    // the new ones.
    if (sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
    }
    out_.append(bytes);
}

void Peer::Flush() {
    while (fd_ >= 0 && !ended_ && HasOutput()) {
        // Without MSG_NOSIGNAL, a send on a broken connection would raise SIGPIPE and by default
        // end the whole test process.
        ssize_t sent = send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
        if (sent > 0) {
            sent_ += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && WouldBlock(errno))
            return;
        ended_ = true;
    }
}

void Peer::ReadAvailable() {
    char buffer[1 << 16];
    // The descriptor is checked again on each pass because OnData may close the peer.
    while (fd_ >= 0 && !ended_) {
        ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got > 0) {
            received_ += static_cast<std::size_t>(got);
            if (OnData)
                OnData(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && WouldBlock(errno))
            return;
        ended_ = true;
    }
}

void Peer::Close() {
    if (fd_ >= 0)
        close(fd_);
    // Makes a second Close, or the destructor after Reset, do nothing instead of closing a reused
    // descriptor number.
    fd_ = -1;
}

void Peer::Reset() {
    if (fd_ < 0)
        return;
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
}

void PumpPeers(const std::vector<Peer*>& peers, int waitMs) {
    std::vector<pollfd> watched;
    std::vector<Peer*> open;
    for (Peer* peer : peers) {
        if (peer->Handle() < 0 || peer->Ended())
            continue;
        // POLLOUT is asked for only with output pending; an idle socket is nearly always writable
        // and would end each wait at once.
        short events = POLLIN;
        if (peer->HasOutput())
            events |= POLLOUT;
        watched.push_back({peer->Handle(), events, 0});
        open.push_back(peer);
    }
    if (poll(watched.data(), watched.size(), waitMs) <= 0)
        return;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents & POLLOUT)
            open[i]->Flush();
        // Hangups and errors go to the read as well: recv then meets the end and sets ended_,
        // which keeps the peer out of later rounds.
        if (watched[i].revents & (POLLIN | POLLHUP | POLLERR))
            open[i]->ReadAvailable();
    }
}

bool MayConnectAnother(const std::vector<Peer*>& started) {
    constexpr std::ptrdiff_t kMostConnecting = 4;
    // No byte received yet means still waiting: three such peers allow another connect, four do
    // not.
    auto waiting = std::ranges::count_if(started, [](Peer* p) { return p->ReceivedBytes() == 0; });
    return waiting < kMostConnecting;
}

bool AcceptedInTurn(const std::vector<Peer*>& peers, Clock::time_point deadline) {
    for (Peer* peer : peers) {
        if (!PumpUntil(
                peers, [peer] { return peer->ReceivedBytes() > 0; }, deadline))
            return false;
    }
    return true;
}

} // namespace test
