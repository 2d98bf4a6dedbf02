#pragma once

#include "relay/Connection.h"

#include <cstddef>
#include <deque>

namespace net {

using SharedText = relay::SharedText;
using TextKind = relay::TextKind;

// What a connection still owes its peer, in order. A message shared by many
// connections is held once; each entry only remembers how far it got.
class OutputQueue {
  public:
    // A connection whose queue would grow past this is closed like a failed send.
    static constexpr std::size_t kLimitBytes = 8u << 20;

    bool Empty() const { return entries_.empty(); }
    bool WouldExceedLimit(std::size_t more) const { return bytes_ + more > kLimitBytes; }
    std::size_t Bytes() const { return bytes_; }

    // A user list takes the place of one that waits untouched, if any.
    void Push(SharedText text, std::size_t offset, TextKind kind);
    // For the rest of a message that was offered before the queued ones.
    void PushFront(SharedText text, std::size_t offset, TextKind kind);
    void Clear();
    // Writes as much as the socket takes now. Returns 0, or the errno of a
    // failure other than a full socket.
    int WriteTo(int fd);

  private:
    void Consume(std::size_t count);
    bool Replaces(std::size_t offset, TextKind kind) const {
        return waitingList_ && offset == 0 && kind == TextKind::UserList;
    }

    struct Entry {
        SharedText text;
        std::size_t offset;
    };
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
    // The user list not yet begun, if any. A deque keeps its elements in
    // place when others are added or removed at the ends.
    Entry* waitingList_ = nullptr;
};

} // namespace net
