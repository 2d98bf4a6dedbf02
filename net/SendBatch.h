#pragma once

#include "relay/Connection.h"

#include <cstdint>
#include <memory>
#include <vector>

struct io_uring;

namespace net {

class TcpTransport;

// The sends that one handler asks for, handed to the kernel as one io_uring
// submission once the handler returns, instead of one system call each.
// Every send is non-blocking: a full socket completes at once with EAGAIN
// or a short count, and its connection queues the rest.
class SendBatch {
  public:
    // Null when the kernel refuses io_uring, or when PARLAN_NO_URING=1 asks
    // for plain sends.
    static std::unique_ptr<SendBatch> Create();

    ~SendBatch();
    SendBatch(const SendBatch&) = delete;
    SendBatch& operator=(const SendBatch&) = delete;

    bool Empty() const { return sends_.empty(); }
    // False once the ring has failed; sends then take the plain path.
    bool Working() const { return !broken_; }
    // The caller keeps at most one send per connection in a batch.
    void Add(TcpTransport& client, const relay::SharedText& text);
    // Sends everything added, in chunks of the ring's size, and hands each
    // result to its connection. Connections silenced meanwhile are skipped.
    void Submit();
    // Forgets everything added, sending nothing.
    void Clear();

  private:
    SendBatch() = default;

    struct Send {
        TcpTransport* client;
        // Index in held_, which keeps the message alive until it is reaped.
        uint32_t text;
    };

    std::size_t Queue(std::size_t first, unsigned& queued);
    void Reap(std::size_t first, std::size_t end, unsigned count);
    bool Complete(uint64_t tag, int result);
    void Abandon(std::size_t first, std::size_t end, int error);

    std::unique_ptr<io_uring> ring_;
    std::vector<Send> sends_;
    // One reference per message, however many connections it goes to.
    std::vector<relay::SharedText> held_;
    // Bumped per chunk, so that a stray completion can never be mistaken
    // for one of a later chunk.
    uint32_t chunk_ = 0;
    // Messages of sends the ring lost track of: the kernel may still read them.
    std::vector<relay::SharedText> stranded_;
    bool broken_ = false;
};

} // namespace net
