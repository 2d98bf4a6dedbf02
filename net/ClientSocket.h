#pragma once

#include "net/Counters.h"
#include "net/FloodLimit.h"
#include "net/SocketError.h"
#include "net/Transport.h"
#include "relay/Connection.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace net {

class ServerSocket;

// One accepted connection, whatever its kind: the one connection type of
// the server. Its transport moves the bytes; the flood limit, the memory
// bounds, failure and close are written here once. It lives in its server's
// connection list; handlers get it by reference and must not keep it past
// the event.
class ClientSocket : public relay::Connection {
  public:
    using SharedText = relay::SharedText;
    using TextKind = relay::TextKind;
    using Kind = ConnectionKind;

    ClientSocket(ServerSocket& owner, Kind kind, std::unique_ptr<Transport> transport,
                 std::string peer);
    ~ClientSocket() override;
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // The most one receive takes.
    static constexpr std::size_t kMaxReceive = 256u << 10;

    std::string ReceiveText() override;
    using Connection::SendText;
    void SendText(const SharedText& text, TextKind kind) override;
    void SendText(std::string_view text, TextKind kind = TextKind::ChatText);
    bool Connected() const override { return connected_; }

    Kind GetKind() const { return kind_; }
    // "ADDRESS:PORT" of the peer; empty when the system could not say.
    const std::string& Peer() const { return peer_; }
    // The socket's descriptor; -1 once closed.
    int Handle() const { return transport_->Handle(); }
    // Bytes the peer has not taken yet.
    std::size_t QueuedBytes() const { return transport_->QueuedBytes(); }
    // Memory those bytes keep alive, bookkeeping included.
    std::size_t QueueCost() const { return transport_->QueueCost(); }
    // Not read until its flood limit lets it send again.
    bool Throttled() const { return throttled_; }
    Transport& GetTransport() { return *transport_; }

    // For transports and the server.
    ServerSocket& Owner() const { return owner_; }
    // After the transport queued something: past the connection's bound it
    // fails; past the total bound the largest queues fail. False when this
    // connection no longer sends.
    bool CheckBounds();
    // Nothing more is sent or received; the disconnect and the report wait
    // until the running handler has returned. Counted as why; an Error of a
    // reset or a broken pipe as the peer's.
    void Fail(int error, const char* api, CloseReason why = CloseReason::Error);
    // The peer went away: the disconnect is raised after the running handler.
    void Lost(CloseReason why = CloseReason::Peer);
    // Moderation: closed as if lost, reporting no error.
    void Kick();
    // Nothing more is sent or received; the socket stays open until Shut().
    void Silence(CloseReason why);
    // Lets the socket go; no disconnect event may follow.
    void Shut();
    // True only the first time: a connection raises one disconnect.
    bool TakeDisconnect() {
        bool first = !disconnectRaised_;
        disconnectRaised_ = true;
        return first;
    }
    // The flood wait ended.
    void Resume();
    TokenBucket::Clock::time_point ResumeAt() const { return resumeAt_; }

    // A receive of this many bytes, one text: past the flood limit the
    // transport stops reading until the wait ends.
    void Charge(std::size_t bytes);

  private:
    // Counts the close the first time only.
    void StopAll(CloseReason why);

    ServerSocket& owner_;
    Kind kind_;
    std::unique_ptr<Transport> transport_;
    std::string peer_;
    bool connected_ = true;
    bool disconnectRaised_ = false;
    bool throttled_ = false;
    TokenBucket::Clock::time_point resumeAt_;
    std::optional<FloodLimit> flood_;
};

} // namespace net
