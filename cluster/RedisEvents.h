#pragma once

#include "net/Loop.h"

#include <cstdint>
#include <functional>

struct redisAsyncContext;

namespace cluster {

// Runs one hiredis async context on the loop: hiredis says when it wants to
// read or write, and the loop's ready events go to `ready`, which hands them
// back through Handle(). The context owns the attachment and ends it when freed.
class RedisEvents {
  public:
    // False when the kernel refuses the descriptor; the context is then untouched.
    static bool Attach(redisAsyncContext* context, net::Loop& loop,
                       std::function<void(uint32_t events)> ready);

    // Ready events for an attached context. context is the owner's own
    // pointer, which the owner's connect and disconnect callbacks set to null
    // when hiredis frees the context on the way (a lost connection).
    static void Handle(redisAsyncContext*& context, uint32_t ready);
    // Waits up to timeoutMs for this context alone and handles what came.
    static void WaitOnce(redisAsyncContext*& context, int timeoutMs);
};

} // namespace cluster
