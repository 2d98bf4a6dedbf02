#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace net {

enum class ConnectionKind { Chat, Web };
inline constexpr std::size_t kConnectionKinds = 2;

// Why a connection ended. The last two end it at accept, before it is listed.
enum class CloseReason {
    // It closed or reset its end.
    Peer,
    // A failed call, a WebSocket message too big, an error on the socket.
    Error,
    // Its own queue passed the per-connection bound.
    QueueBound,
    // All queues together passed the total bound and this one was the largest.
    TotalBound,
    // A browser that answered no ping.
    PingTimeout,
    Kicked,
    // The server stopped, or its listener closed.
    Stopped,
    // Past the connect rate of its address.
    ConnectRate,
    // Refused by the server's admission check, which is the ban list.
    Banned,
};
inline constexpr std::size_t kCloseReasons = 9;

// A failed call's errno as a reason: a reset or a broken pipe is the peer
// going away (a client that closes with our poll unread resets).
inline CloseReason ReasonForError(int error) {
    return error == ECONNRESET || error == EPIPE ? CloseReason::Peer : CloseReason::Error;
}

// What the connection core has seen, as plain numbers of the loop's own
// thread: the places where things happen add one, a reader copies them.
// Every connection counts one accept and, once, one close, so accepted less
// closed is what is connected now.
struct Counters {
    struct OfKind {
        uint64_t accepted = 0;
        std::array<uint64_t, kCloseReasons> closed{};
    };
    std::array<OfKind, kConnectionKinds> kinds{};
    // Receives past the flood limit that paused a connection's reading.
    uint64_t floodPauses = 0;

    OfKind& Of(ConnectionKind kind) { return kinds[static_cast<std::size_t>(kind)]; }
    const OfKind& Of(ConnectionKind kind) const { return kinds[static_cast<std::size_t>(kind)]; }
    void Closed(ConnectionKind kind, CloseReason why) {
        ++Of(kind).closed[static_cast<std::size_t>(why)];
    }
    uint64_t ClosedBy(ConnectionKind kind, CloseReason why) const {
        return Of(kind).closed[static_cast<std::size_t>(why)];
    }
    // Connected now.
    uint64_t Open(ConnectionKind kind) const {
        uint64_t open = Of(kind).accepted;
        for (uint64_t closed : Of(kind).closed)
            open -= closed;
        return open;
    }
    // A connection turned away at accept: counted as arriving, then closed.
    void Refused(ConnectionKind kind, CloseReason why) {
        ++Of(kind).accepted;
        Closed(kind, why);
    }
};

} // namespace net
