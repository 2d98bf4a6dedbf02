#pragma once

#include "net/FloodLimit.h"
#include "net/OutputQueue.h"
#include "net/ServerSocket.h"
#include "relay/Connection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// One accepted connection of a ServerSocket. It lives in its server's
// connection list; handlers get it by reference and must not keep it past
// the event.
class ClientSocket : public relay::Connection {
  public:
    ClientSocket(ServerSocket::Impl& owner, int fd);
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

    // The socket's descriptor; -1 once closed.
    int Handle() const { return fd_; }
    // Bytes the kernel has not taken yet.
    std::size_t QueuedBytes() const { return queue_.Bytes(); }
    // Memory those bytes keep alive, bookkeeping included.
    std::size_t QueueCost() const { return queue_.Cost(); }
    // Not read until its flood limit lets it send again.
    bool Throttled() const { return throttled_; }

  private:
    friend struct ServerSocket::Impl;
    friend class SendBatch;

    uint64_t Token() const { return reinterpret_cast<uintptr_t>(this); }
    int BytesWaiting() const;
    // The read state the listener steers: whether reads are watched, and
    // whether the last read handler took the waiting bytes.
    bool ReadWatched() const { return readWatched_; }
    void BeginReadEvent() { receiveCalled_ = false; }
    bool ReadTaken() const { return receiveCalled_; }
    // Stops watching reads until the next ReceiveText(), so unread data cannot spin.
    void PauseReading() {
        readWatched_ = false;
        UpdateWatch();
    }
    // True only the first time: a connection raises one disconnect.
    bool TakeDisconnect() {
        bool first = !disconnectRaised_;
        disconnectRaised_ = true;
        return first;
    }
    int TakeError() const;
    int StartWatching();
    void UpdateWatch();
    void StopWatching();
    void FlushOutput();
    // How an offered message went: the count the kernel took, or -errno.
    void Sent(const SharedText& text, long result);
    // Queues text from offset on, behind the queue or, when first, before it.
    void Keep(const SharedText& text, std::size_t offset, bool first, TextKind kind);
    void ChargeFlood(std::size_t bytes);
    void Fail(int error, const char* api);
    // Nothing more is sent or received; the descriptor stays open until Shut().
    void Silence();
    // Closes the descriptor; no disconnect event may follow.
    void Shut();

    ServerSocket::Impl& owner_;
    int fd_;
    bool connected_ = true;
    bool disconnectRaised_ = false;
    // Cleared when a read event was left unread, so that level-triggered
    // readiness cannot spin; the next ReceiveText() sets it again.
    bool readWatched_ = true;
    bool receiveCalled_ = false;
    bool registered_ = false;
    // A message of this connection waits in the server's send batch.
    bool sendPending_ = false;
    // The kind of the message last offered to the kernel.
    TextKind offeredKind_ = TextKind::ChatText;
    // Reading waits for the flood limit until resumeAt_.
    bool throttled_ = false;
    uint32_t watched_ = 0;
    TokenBucket::Clock::time_point resumeAt_;
    std::optional<FloodLimit> flood_;
    OutputQueue queue_;
};

} // namespace net
