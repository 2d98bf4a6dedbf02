#pragma once

#include "relay/Connection.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace net {

// The memory that the output queues of one server take together: the chunks
// they copy small messages into, the bookkeeping of each queued block, and
// every shared message once however many queues hold it. Also the pool that
// chunks come from and go back to, and the point where freed memory goes
// back to the system.
class QueueBudget {
  public:
    static constexpr std::size_t kChunkSize = 16 * 1024;
    // Free chunks kept for reuse; more go back to the heap.
    static constexpr std::size_t kPooledChunks = 64;

    QueueBudget() = default;
    ~QueueBudget();
    QueueBudget(const QueueBudget&) = delete;
    QueueBudget& operator=(const QueueBudget&) = delete;

    std::size_t Used() const { return used_; }

    char* TakeChunk(std::size_t cost);
    void GiveChunk(char* chunk, std::size_t cost);
    void HoldShared(const relay::SharedText& text, std::size_t cost);
    void ReleaseShared(const relay::SharedText& text, std::size_t cost);

    // Gives freed memory back to the system once queues that grew large have
    // drained (glibc keeps what a single-threaded heap frees in its middle).
    void TrimIfDrained();

  private:
    std::size_t used_ = 0;
    std::size_t peakSinceTrim_ = 0;
    std::vector<std::unique_ptr<char[]>> pool_;
    // How many queues hold each shared message.
    std::unordered_map<const std::string*, std::size_t> holders_;
};

} // namespace net
