/*
 * Keeps one running total of queued memory, raised and lowered by the costs that callers pass in.
 * Nothing here records a cost per queue, so a give-back must name the same cost as its take. Free
 * chunks wait in a pool that the total leaves out. When the total passes the limit, the joined
 * spenders are asked to close queues, and a large peak that has drained lets the heap be trimmed.
 */
#include "net/QueueBudget.h"

#include <algorithm>
#include <malloc.h>

namespace net {

namespace {

// Trimming walks the whole heap, so it waits for a drain worth the walk.
constexpr std::size_t kTrimAfterPeak = 4u << 20;
constexpr std::size_t kDrained = 256u << 10;

} // namespace

QueueBudget::~QueueBudget() = default;

char* QueueBudget::TakeChunk(std::size_t cost) {
    used_ += cost;
    peakSinceTrim_ = std::max(peakSinceTrim_, used_);
    peak_ = std::max(peak_, used_);
    if (pool_.empty())
        return new char[kChunkSize];
    // Ownership leaves the pool before the pop, which would otherwise delete the chunk being
    // handed out.
    char* chunk = pool_.back().release();
    pool_.pop_back();
    return chunk;
}

void QueueBudget::GiveChunk(char* chunk, std::size_t cost) {
    used_ -= cost;
    if (pool_.size() < kPooledChunks)
        pool_.emplace_back(chunk);
    else
        delete[] chunk;
}

void QueueBudget::HoldShared(const relay::SharedText& text, std::size_t cost) {
    HoldShared(text.get(), text->size(), cost);
}

void QueueBudget::ReleaseShared(const relay::SharedText& text, std::size_t cost) {
    ReleaseShared(text.get(), text->size(), cost);
}

void QueueBudget::HoldShared(const void* block, std::size_t size, std::size_t cost) {
    used_ += cost;
    // A new entry starts at zero, so only the first holder adds the size: 10000 bytes held twice
    // at cost 96 count as 10192.
    if (holders_[block]++ == 0)
        used_ += size;
    peakSinceTrim_ = std::max(peakSinceTrim_, used_);
    peak_ = std::max(peak_, used_);
}

void QueueBudget::ReleaseShared(const void* block, std::size_t size, std::size_t cost) {
    used_ -= cost;
    auto found = holders_.find(block);
    if (found == holders_.end() || --found->second > 0)
        return;
    used_ -= size;
    holders_.erase(found);
}

void QueueBudget::Charge(std::size_t cost) {
    used_ += cost;
    peakSinceTrim_ = std::max(peakSinceTrim_, used_);
    peak_ = std::max(peak_, used_);
}

void QueueBudget::Refund(std::size_t cost) {
    used_ -= cost;
}

void QueueBudget::Join(Spender& spender) {
    if (std::find(spenders_.begin(), spenders_.end(), &spender) == spenders_.end())
        spenders_.push_back(&spender);
}

void QueueBudget::Leave(Spender& spender) {
    std::erase(spenders_, &spender);
}

void QueueBudget::KeepWithinLimit() {
    while (used_ > limit_) {
        // Chosen afresh each round, because a close changes which queue is largest.
        Spender* largest = nullptr;
        std::size_t largestCost = 0;
        for (Spender* spender : spenders_) {
            std::size_t cost = spender->LargestQueue();
            if (cost > largestCost) {
                largest = spender;
                largestCost = cost;
            }
        }
        std::size_t before = used_;
        if (!largest)
            return;
        largest->CloseLargestQueue();
        // A close that gave nothing back would be asked again for ever.
        if (used_ >= before)
            return;
    }
}

void QueueBudget::TrimIfDrained() {
    if (peakSinceTrim_ < kTrimAfterPeak || used_ > kDrained)
        return;
    // Pooled chunks are freed first, so that the trim can return them too.
    pool_.clear();
    malloc_trim(0);
    // The next trim needs a new climb to 4 MiB.
    peakSinceTrim_ = used_;
}

} // namespace net
