/*
 * Holds unsent output as a deque of blocks and hands it to the socket in gathered writes. Push
 * copies small texts into chunks or shares large ones, WriteTo offers blocks from the front, and
 * Consume drops what went out. The latest poll and the waiting list are tracked by stream
 * position, which has to shift when something ahead of them is inserted or resized. Throughout,
 * pushed_ minus written_ equals bytes_, and a change of cost_ goes with a call on the shared
 * budget.
 */
#include "net/OutputQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace net {

namespace {

constexpr std::size_t kMaxPieces = 64;

} // namespace

void OutputQueue::Push(const SharedText& text, std::size_t offset, TextKind kind) {
    if (kind == TextKind::NamePoll) {
        // At equality the poll is next to go with none of its bytes sent. One that starts at 900
        // still waits when 900 bytes are written, but has begun at 901.
        if (pollAt_ && *pollAt_ >= written_)
            return;
        pollAt_ = pushed_;
    }
    bool list = kind == TextKind::UserList && offset == 0;
    if (list && ReplaceList(text))
        return;
    std::size_t size = text->size() - offset;
    // A whole list is shared even when small, since ReplaceList swaps the text of a block and
    // could not swap bytes inside a chunk.
    if (size <= kCopyLimit && !list) {
        Copy(text->data() + offset, size);
    } else {
        Share(text, offset, false);
        if (list) {
            waitingList_ = &blocks_.back();
            listAt_ = pushed_;
        }
    }
    pushed_ += size;
    bytes_ += size;
}

bool OutputQueue::ReplaceList(const SharedText& text) {
    if (!waitingList_)
        return false;
    Block& block = *waitingList_;
    // An untouched list begins at 0, so its end is also its full size.
    std::size_t old = block.end;
    budget_.ReleaseShared(block.shared, kBlockCost);
    cost_ -= kBlockCost + old;
    block.shared = text;
    block.end = text->size();
    budget_.HoldShared(text, kBlockCost);
    cost_ += kBlockCost + block.end;
    // What follows the list moves by the difference.
    pushed_ = pushed_ + block.end - old;
    bytes_ = bytes_ + block.end - old;
    // A poll ahead of the list stays put. With the list at 100 growing from 400 to 450 bytes, a
    // poll at 600 moves to 650.
    if (pollAt_ && *pollAt_ > listAt_)
        *pollAt_ = *pollAt_ + block.end - old;
    return true;
}

void OutputQueue::PushFront(const SharedText& text, std::size_t offset, TextKind kind) {
    bool list = kind == TextKind::UserList && offset == 0;
    // The list that waits is newer than one that comes back untouched.
    if (list && waitingList_)
        return;
    std::size_t size = text->size() - offset;
    // Shared whatever its size, since chunks are filled only at their end.
    Share(text, offset, true);
    // Everything queued moves back by what goes before it.
    pushed_ += size;
    if (pollAt_)
        *pollAt_ += size;
    if (waitingList_)
        listAt_ += size;
    if (list) {
        waitingList_ = &blocks_.front();
        // The text now in front starts at the first unsent byte.
        listAt_ = written_;
    }
    bytes_ += size;
}

void OutputQueue::Copy(const char* data, std::size_t size) {
    while (size > 0) {
        // Only the last block may grow, and only if it is a chunk with room; filling an earlier
        // chunk would send bytes out of order.
        if (blocks_.empty() || !blocks_.back().chunk ||
            blocks_.back().end == QueueBudget::kChunkSize) {
            Block block;
            block.chunk = budget_.TakeChunk(kChunkCost);
            blocks_.push_back(block);
            cost_ += kChunkCost;
        }
        Block& last = blocks_.back();
        std::size_t part = std::min(size, QueueBudget::kChunkSize - last.end);
        std::memcpy(last.chunk + last.end, data, part);
        last.end += part;
        data += part;
        size -= part;
    }
}

void OutputQueue::Share(const SharedText& text, std::size_t offset, bool front) {
    Block block;
    block.shared = text;
    block.begin = offset;
    block.end = text->size();
    budget_.HoldShared(text, kBlockCost);
    // Counts the full text even from a later offset, because the whole string stays in memory;
    // Release takes off the same amount.
    cost_ += kBlockCost + text->size();
    if (front)
        blocks_.push_front(std::move(block));
    else
        blocks_.push_back(std::move(block));
}

void OutputQueue::Release(Block& block) {
    if (block.chunk) {
        budget_.GiveChunk(block.chunk, kChunkCost);
        cost_ -= kChunkCost;
        block.chunk = nullptr;
        return;
    }
    // The reference is dropped last: the budget finds the text by its address, and cost_ still
    // needs its size.
    budget_.ReleaseShared(block.shared, kBlockCost);
    cost_ -= kBlockCost + block.shared->size();
    block.shared.reset();
}

void OutputQueue::Clear() {
    for (Block& block : blocks_)
        Release(block);
    blocks_.clear();
    // Dropped bytes count as written to keep the positions in step: with 1000 pushed and 700
    // written, both end at 1000.
    written_ += bytes_;
    bytes_ = 0;
    pollAt_.reset();
    waitingList_ = nullptr;
}

int OutputQueue::WriteTo(int fd) {
    while (!blocks_.empty()) {
        iovec pieces[kMaxPieces];
        std::size_t count = std::min(blocks_.size(), kMaxPieces);
        std::size_t offered = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Block& block = blocks_[i];
            pieces[i].iov_base = const_cast<char*>(block.Data() + block.begin);
            pieces[i].iov_len = block.end - block.begin;
            offered += pieces[i].iov_len;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // The flags turn a broken pipe into EPIPE instead of a signal, and keep the call from
        // waiting whatever mode the descriptor is in.
        ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        Consume(static_cast<std::size_t>(written));
        // A short count means the socket has no more room for now; a full one may leave room for
        // the next batch.
        if (static_cast<std::size_t>(written) < offered)
            return 0;
    }
    return 0;
}

void OutputQueue::Consume(std::size_t count) {
    bytes_ -= count;
    written_ += count;
    while (count > 0) {
        Block& front = blocks_.front();
        // A list begun is no longer one to replace.
        if (&front == waitingList_)
            waitingList_ = nullptr;
        std::size_t left = front.end - front.begin;
        // With blocks of 300 and 200 bytes and a count of 350, the first is released and the
        // second begins 50 further on.
        if (count < left) {
            front.begin += count;
            return;
        }
        count -= left;
        Release(front);
        blocks_.pop_front();
    }
}

} // namespace net
