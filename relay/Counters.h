#pragma once

#include <cstdint>

namespace relay {

// What the relay has sent, as plain numbers of the loop's own thread.
struct Counters {
    // Chat texts from this server's own clients, and their bytes, tag included.
    uint64_t texts = 0;
    uint64_t textBytes = 0;
    // Chat texts that other servers of the room relayed here.
    uint64_t remoteTexts = 0;
    // Chat texts handed to connections, one per receiver, of either origin.
    uint64_t copies = 0;
    // Name polls and user lists handed to connections, one per receiver.
    uint64_t polls = 0;
    uint64_t userLists = 0;

    // Every chat text relayed, whatever its origin.
    uint64_t AllTexts() const { return texts + remoteTexts; }
};

} // namespace relay
