#pragma once

#include "net/QueueBudget.h"
#include "relay/Connection.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace net {

using SharedText = relay::SharedText;
using TextKind = relay::TextKind;

// What a connection still owes its peer, in order. Small messages are copied
// into chunks of the queue's own, so that a flood of tiny texts costs what
// it weighs; a large message is held once for every queue that shares it.
// Cost() is the memory the queue keeps alive, bookkeeping included.
class OutputQueue {
  public:
    // Messages up to this size are copied.
    static constexpr std::size_t kCopyLimit = 4 * 1024;
    // Bookkeeping of one block: its entry here and its share of a shared
    // message's control block and heap overhead.
    static constexpr std::size_t kBlockCost = 96;
    static constexpr std::size_t kChunkCost = QueueBudget::kChunkSize + kBlockCost;

    explicit OutputQueue(QueueBudget& budget) : budget_(budget) {}
    ~OutputQueue() { Clear(); }
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    bool Empty() const { return blocks_.empty(); }
    std::size_t Bytes() const { return bytes_; }
    std::size_t Cost() const { return cost_; }

    // A poll adds nothing while an earlier poll waits here unsent: the client
    // answers the polls of one read once anyway. A user list takes the place
    // of one that waits untouched, if any.
    void Push(const SharedText& text, std::size_t offset, TextKind kind);
    // For the rest of a message that was offered before the queued ones.
    void PushFront(const SharedText& text, std::size_t offset, TextKind kind);
    void Clear();
    // Writes as much as the socket takes now. Returns 0, or the errno of a
    // failure other than a full socket.
    int WriteTo(int fd);

  private:
    struct Block {
        // A shared message; null for a chunk of this queue's own.
        SharedText shared;
        char* chunk = nullptr;
        // The bytes still to send.
        std::size_t begin = 0;
        std::size_t end = 0;
        const char* Data() const { return shared ? shared->data() : chunk; }
    };

    void Copy(const char* data, std::size_t size);
    void Share(const SharedText& text, std::size_t offset, bool front);
    bool ReplaceList(const SharedText& text);
    void Consume(std::size_t count);
    void Release(Block& block);

    QueueBudget& budget_;
    std::deque<Block> blocks_;
    std::size_t bytes_ = 0;
    std::size_t cost_ = 0;
    // Stream positions: bytes ever queued and ever written, and where the
    // latest poll starts.
    uint64_t pushed_ = 0;
    uint64_t written_ = 0;
    std::optional<uint64_t> pollAt_;
    // The user list not yet begun, if any, held shared so that a newer one
    // can take its place; a deque keeps its elements in place when others
    // are added or removed at the ends. listAt_ is where it starts.
    Block* waitingList_ = nullptr;
    uint64_t listAt_ = 0;
};

} // namespace net
