#pragma once

#include <cstdint>
#include <string>

namespace history {

// One stored chat text.
struct Entry {
    // Grows with every text stored in one file; never reused.
    int64_t id = 0;
    // When the server received it: milliseconds since the Unix epoch, UTC.
    int64_t time = 0;
    // Empty when this server received it; "room" when another server of the
    // room did.
    std::string node;
    // The message as relayed, tag included, every byte.
    std::string message;
};

} // namespace history
