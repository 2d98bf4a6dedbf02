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
    if (pool_.empty())
        return new char[kChunkSize];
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
    used_ += cost;
    if (holders_[text.get()]++ == 0)
        used_ += text->size();
    peakSinceTrim_ = std::max(peakSinceTrim_, used_);
}

void QueueBudget::ReleaseShared(const relay::SharedText& text, std::size_t cost) {
    used_ -= cost;
    auto found = holders_.find(text.get());
    if (found == holders_.end() || --found->second > 0)
        return;
    used_ -= text->size();
    holders_.erase(found);
}

void QueueBudget::TrimIfDrained() {
    if (peakSinceTrim_ < kTrimAfterPeak || used_ > kDrained)
        return;
    pool_.clear();
    malloc_trim(0);
    peakSinceTrim_ = used_;
}

} // namespace net
