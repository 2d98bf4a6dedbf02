/*
 * Lets hiredis run on the program's own event loop. Attach() hangs an Attachment on the context;
 * hiredis then switches its read and write interest through the hooks, the loop reports readiness
 * to the given callback, and the callback's owner passes it on to Handle(). The Attachment lives
 * as long as the context's connection, until Cleanup() unwatches and deletes it. WaitOnce() polls
 * a single link directly, without the loop.
 */
#include "cluster/RedisEvents.h"

#include <hiredis/async.h>
#include <poll.h>
#include <sys/epoll.h>

namespace cluster {

namespace {

struct Attachment final : net::Loop::Watcher {
    Attachment(net::Loop& loop, int fd, std::function<void(uint32_t)> ready)
        : loop(loop), fd(fd), ready(std::move(ready)) {}

    net::Loop& loop;
    int fd;
    std::function<void(uint32_t)> ready;
    bool reading = false;
    bool writing = false;

    void Update() { loop.Rewatch(fd, Wanted()); }
    uint32_t Wanted() const { return (reading ? EPOLLIN : 0u) | (writing ? EPOLLOUT : 0u); }
    // The callback can lead to Cleanup(), which deletes this object, so no member may be used
    // after the call.
    void Ready(uint32_t events) override { ready(events); }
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
    attachment->loop.Unwatch(attachment->fd);
    delete attachment;
}

} // namespace

bool RedisEvents::Attach(redisAsyncContext* context, net::Loop& loop,
                         std::function<void(uint32_t events)> ready) {
    if (context->ev.data != nullptr)
        return false;
    int fd = context->c.fd;
    auto* attachment = new Attachment(loop, fd, std::move(ready));
    // Error and hang-up are reported even with no interest; Handle() reads them.
    if (loop.Watch(fd, 0, *attachment) != 0) {
        // No hook is set at this point, so the caller can free the context without Cleanup()
        // running.
        delete attachment;
        return false;
    }
    context->ev.data = attachment;
    context->ev.addRead = AddRead;
    context->ev.delRead = DelRead;
    context->ev.addWrite = AddWrite;
    context->ev.delWrite = DelWrite;
    context->ev.cleanup = Cleanup;
    return true;
}

// Takes the owner's pointer by reference and needs it non-null on entry. A callback during the
// write may free the context and clear that pointer, which the second test then sees.
void RedisEvents::Handle(redisAsyncContext*& context, uint32_t ready) {
    // Writable first: that is how hiredis learns that a connect finished.
    if ((ready & EPOLLOUT) && From(context->ev.data)->writing)
        redisAsyncHandleWrite(context);
    // A lost connection shows as readable, hang-up or error; reading finds out which.
    if (context && (ready & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        redisAsyncHandleRead(context);
}

void RedisEvents::WaitOnce(redisAsyncContext*& context, int timeoutMs) {
    const Attachment* attachment = From(context->ev.data);
    pollfd watched{attachment->fd, 0, 0};
    if (attachment->reading)
        watched.events |= POLLIN;
    if (attachment->writing)
        watched.events |= POLLOUT;
    // After a timeout or an interrupted wait nothing is handled; the caller decides whether to
    // wait again.
    if (poll(&watched, 1, timeoutMs) <= 0)
        return;
    // Handle() tests epoll bits, so the poll results are translated one by one. Hang-up and error
    // arrive without having been asked for.
    uint32_t ready = 0;
    if (watched.revents & POLLIN)
        ready |= EPOLLIN;
    if (watched.revents & POLLOUT)
        ready |= EPOLLOUT;
    if (watched.revents & POLLHUP)
        ready |= EPOLLHUP;
    if (watched.revents & POLLERR)
        ready |= EPOLLERR;
    Handle(context, ready);
}

} // namespace cluster
