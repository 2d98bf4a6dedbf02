#include "cluster/RedisEvents.h"

#include <hiredis/async.h>

namespace cluster {

namespace {

struct Attachment {
    net::EventSet& events;
    uint64_t token;
    int fd;
    bool reading = false;
    bool writing = false;

    void Update() {
        uint32_t wanted = (reading ? EPOLLIN : 0u) | (writing ? EPOLLOUT : 0u);
        events.Modify(fd, token, wanted);
    }
};

Attachment* From(void* data) {
    return static_cast<Attachment*>(data);
}

void AddRead(void* data) {
    From(data)->reading = true;
    From(data)->Update();
}

void DelRead(void* data) {
    From(data)->reading = false;
    From(data)->Update();
}

void AddWrite(void* data) {
    From(data)->writing = true;
    From(data)->Update();
}

void DelWrite(void* data) {
    From(data)->writing = false;
    From(data)->Update();
}

// Runs while the descriptor is still open, just before hiredis closes it.
void Cleanup(void* data) {
    Attachment* attachment = From(data);
    attachment->events.Remove(attachment->fd);
    delete attachment;
}

} // namespace

bool RedisEvents::Attach(redisAsyncContext* context, net::EventSet& events, uint64_t token) {
    if (context->ev.data != nullptr)
        return false;
    int fd = context->c.fd;
    // Error and hang-up are reported even with no interest; Handle() reads them.
    if (events.Add(fd, token, 0) != 0)
        return false;
    context->ev.data = new Attachment{events, token, fd};
    context->ev.addRead = AddRead;
    context->ev.delRead = DelRead;
    context->ev.addWrite = AddWrite;
    context->ev.delWrite = DelWrite;
    context->ev.cleanup = Cleanup;
    return true;
}

void RedisEvents::Handle(redisAsyncContext*& context, uint32_t ready) {
    // Writable first: that is how hiredis learns that a connect finished.
    if ((ready & EPOLLOUT) && From(context->ev.data)->writing)
        redisAsyncHandleWrite(context);
    // A lost connection shows as readable, hang-up or error; reading finds out which.
    if (context && (ready & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        redisAsyncHandleRead(context);
}

} // namespace cluster
