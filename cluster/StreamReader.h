#pragma once

#include "cluster/RedisUrl.h"
#include "cluster/StreamText.h"

#include <cstdint>
#include <functional>
#include <string>

namespace cluster {

// Every text of the room's stream received at or after time (ms since the
// epoch), in the stream's order, read over a blocking connection of its own:
// for a command that runs once, never for the server's loop. False, with the
// reason in error, when Redis cannot be read.
bool ReadStreamSince(const RedisUrl& url, int64_t time,
                     const std::function<void(const StreamText&)>& each, std::string& error);

} // namespace cluster
