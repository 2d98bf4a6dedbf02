#pragma once

#include "net/EventSet.h"

#include <cstdint>

struct redisAsyncContext;

namespace cluster {

// Runs one hiredis async context on an EventSet: hiredis says when it wants
// to read or write, and the owner hands the descriptor's ready events back
// through Handle(). The context owns the attachment and ends it when freed.
class RedisEvents {
  public:
    // False when the kernel refuses the descriptor; the context is then untouched.
    static bool Attach(redisAsyncContext* context, net::EventSet& events, uint64_t token);

    // Ready events for an attached context. context is the owner's own
    // pointer, which the owner's connect and disconnect callbacks set to null
    // when hiredis frees the context on the way (a lost connection).
    static void Handle(redisAsyncContext*& context, uint32_t ready);
};

} // namespace cluster
