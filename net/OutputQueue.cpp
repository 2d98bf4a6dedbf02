#include "net/OutputQueue.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace net {

namespace {

constexpr std::size_t kMaxPieces = 64;

} // namespace

void OutputQueue::Push(SharedText text, std::size_t offset, TextKind kind) {
    if (Replaces(offset, kind)) {
        bytes_ = bytes_ - waitingList_->text->size() + text->size();
        waitingList_->text = std::move(text);
        return;
    }
    bytes_ += text->size() - offset;
    entries_.push_back({std::move(text), offset});
    if (kind == TextKind::UserList && offset == 0)
        waitingList_ = &entries_.back();
}

void OutputQueue::PushFront(SharedText text, std::size_t offset, TextKind kind) {
    // The list that waits is newer than one that comes back untouched.
    if (Replaces(offset, kind))
        return;
    bytes_ += text->size() - offset;
    entries_.push_front({std::move(text), offset});
    if (kind == TextKind::UserList && offset == 0)
        waitingList_ = &entries_.front();
}

void OutputQueue::Clear() {
    entries_.clear();
    bytes_ = 0;
    waitingList_ = nullptr;
}

int OutputQueue::WriteTo(int fd) {
    while (!entries_.empty()) {
        iovec pieces[kMaxPieces];
        std::size_t count = std::min(entries_.size(), kMaxPieces);
        std::size_t offered = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& entry = entries_[i];
            pieces[i].iov_base = const_cast<char*>(entry.text->data() + entry.offset);
            pieces[i].iov_len = entry.text->size() - entry.offset;
            offered += pieces[i].iov_len;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        Consume(static_cast<std::size_t>(written));
        if (static_cast<std::size_t>(written) < offered)
            return 0;
    }
    return 0;
}

void OutputQueue::Consume(std::size_t count) {
    bytes_ -= count;
    while (count > 0) {
        Entry& front = entries_.front();
        if (&front == waitingList_)
            waitingList_ = nullptr;
        std::size_t left = front.text->size() - front.offset;
        if (count < left) {
            front.offset += count;
            return;
        }
        count -= left;
        entries_.pop_front();
    }
}

} // namespace net
