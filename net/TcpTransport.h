#pragma once

#include "net/Loop.h"
#include "net/OutputQueue.h"
#include "net/Transport.h"

#include <cstdint>

namespace net {

class QueueBudget;

// A plain TCP connection on its own descriptor, watched on the loop. Sends
// made while events are handled go out in the server's io_uring batch.
class TcpTransport final : public Transport, Loop::Watcher {
  public:
    TcpTransport(Loop& loop, QueueBudget& budget, int fd);
    ~TcpTransport() override;

    int Handle() const override { return fd_; }
    int Start() override;
    std::string Receive() override;
    void Send(const relay::SharedText& text, relay::TextKind kind) override;
    std::size_t QueuedBytes() const override { return queue_.Bytes(); }
    std::size_t QueueCost() const override { return queue_.Cost(); }
    void PauseReading(bool paused) override;
    void Silence() override;
    void Shut() override;

    // For the send batch.
    bool Connected() const;
    // How an offered message went: the count the kernel took, or -errno.
    void Sent(const relay::SharedText& text, long result);

  private:
    void Ready(uint32_t events) override;
    int BytesWaiting() const;
    int TakeError() const;
    void UpdateWatch();
    void StopWatching();
    void FlushOutput();
    // Queues text from offset on, behind the queue or, when first, before it.
    void Keep(const relay::SharedText& text, std::size_t offset, bool first, relay::TextKind kind);

    Loop& loop_;
    int fd_;
    bool registered_ = false;
    uint32_t watched_ = 0;
    // Cleared when a read event was left unread, so that level-triggered
    // readiness cannot spin; the next Receive() sets it again.
    bool readWatched_ = true;
    bool receiveCalled_ = false;
    bool paused_ = false;
    // A message of this connection waits in the server's send batch.
    bool sendPending_ = false;
    // The kind of the message last offered to the kernel.
    relay::TextKind offeredKind_ = relay::TextKind::ChatText;
    OutputQueue queue_;
};

} // namespace net
