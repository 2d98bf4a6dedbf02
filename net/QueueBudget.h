#pragma once

#include "net/Limits.h"
#include "relay/Connection.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace net {

// The memory that the output queues of one server take together: the chunks
// they copy small messages into, the bookkeeping of each queued block, and
// every shared message once however many queues hold it. Several listeners
// may count into one budget, so that one bound covers every kind of
// connection. Also the pool that chunks come from and go back to, and the
// point where freed memory goes back to the system.
class QueueBudget {
  public:
    // A listener whose queues count here.
    class Spender {
      public:
        // The cost of its largest queue; 0 when it has none.
        virtual std::size_t LargestQueue() const = 0;
        // Closes the connection with that queue like a failed send, which
        // gives its memory back at once.
        virtual void CloseLargestQueue() = 0;

      protected:
        ~Spender() = default;
    };

    static constexpr std::size_t kChunkSize = 16 * 1024;
    // Free chunks kept for reuse; more go back to the heap.
    static constexpr std::size_t kPooledChunks = 64;

    QueueBudget() = default;
    ~QueueBudget();
    QueueBudget(const QueueBudget&) = delete;
    QueueBudget& operator=(const QueueBudget&) = delete;

    std::size_t Used() const { return used_; }
    // The most Used() has been since the budget was made.
    std::size_t Peak() const { return peak_; }

    char* TakeChunk(std::size_t cost);
    void GiveChunk(char* chunk, std::size_t cost);
    void HoldShared(const relay::SharedText& text, std::size_t cost);
    void ReleaseShared(const relay::SharedText& text, std::size_t cost);
    // The same for a shared block of another kind, known by its address.
    void HoldShared(const void* block, std::size_t size, std::size_t cost);
    void ReleaseShared(const void* block, std::size_t size, std::size_t cost);
    // Memory of one queue's own, outside any chunk.
    void Charge(std::size_t cost);
    void Refund(std::size_t cost);

    void Join(Spender& spender);
    void Leave(Spender& spender);
    void SetLimit(std::size_t limit) { limit_ = limit; }
    // Closes the largest queues, whichever listener holds them, until the
    // total is within the limit.
    void KeepWithinLimit();

    // Gives freed memory back to the system once queues that grew large have
    // drained (glibc keeps what a single-threaded heap frees in its middle).
    void TrimIfDrained();

  private:
    std::size_t used_ = 0;
    std::size_t limit_ = Limits{}.maxQueued;
    std::size_t peakSinceTrim_ = 0;
    std::size_t peak_ = 0;
    std::vector<std::unique_ptr<char[]>> pool_;
    // How many queues hold each shared message.
    std::unordered_map<const void*, std::size_t> holders_;
    std::vector<Spender*> spenders_;
};

// The connected one of connections (owning pointers) with the costliest
// queue; null when none has anything queued.
template <class Owned> auto LargestQueueOf(const std::vector<Owned>& connections) {
    decltype(connections.front().get()) largest = nullptr;
    for (const Owned& connection : connections) {
        if (connection->Connected() && connection->QueueCost() > 0 &&
            (!largest || connection->QueueCost() > largest->QueueCost()))
            largest = connection.get();
    }
    return largest;
}

} // namespace net
