/*
 * Wraps an epoll set together with an eventfd and a timerfd, both registered under reserved tokens
 * so that their events arrive through the same poll as the watched descriptors. Both are
 * level-triggered: a wake is reported again by each poll until it is cleared, and an expired timer
 * until it is stopped or started anew. Descriptors passed in are not closed here.
 */
#include "net/EventSet.h"

#include "net/SocketError.h"

#include <algorithm>
#include <cerrno>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace net {

namespace {

int CheckedDescriptor(int fd, const char* api) {
    if (fd < 0)
        throw ESocketError(SocketErrorText(errno, api));
    return fd;
}

void CloseIfOpen(int fd) {
    if (fd >= 0)
        close(fd);
}

} // namespace

EventSet::EventSet() {
    try {
        epoll_ = CheckedDescriptor(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
        wake_ = CheckedDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
        timer_ = CheckedDescriptor(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC),
                                   "timerfd_create");
        if (int error = Add(wake_, kWakeToken, EPOLLIN))
            throw ESocketError(SocketErrorText(error, "epoll_ctl"));
        if (int error = Add(timer_, kTimerToken, EPOLLIN))
            throw ESocketError(SocketErrorText(error, "epoll_ctl"));
    } catch (...) {
        CloseIfOpen(timer_);
        CloseIfOpen(wake_);
        CloseIfOpen(epoll_);
        throw;
    }
}

EventSet::~EventSet() {
    CloseIfOpen(timer_);
    CloseIfOpen(wake_);
    CloseIfOpen(epoll_);
}

int EventSet::Add(int fd, uint64_t token, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : errno;
}

int EventSet::Modify(int fd, uint64_t token, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0 ? 0 : errno;
}

void EventSet::Remove(int fd) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

// A signal restarts the wait; another failure looks like nothing being ready.
int EventSet::Poll(epoll_event* ready, int capacity) {
    int count;
    do {
        count = epoll_wait(epoll_, ready, capacity, 0);
    } while (count < 0 && errno == EINTR);
    return count < 0 ? 0 : count;
}

void EventSet::Wake() {
    eventfd_write(wake_, 1);
}

// One read resets the eventfd's counter, however many wakes were added up. With none pending it
// returns at once, as the descriptor is non-blocking.
void EventSet::ClearWake() {
    eventfd_t value;
    eventfd_read(wake_, &value);
}

// 1500 becomes 1 s and 500000000 ns. The zero interval makes it fire once, a new start replaces
// the old one, and 0 disarms the timer.
void EventSet::StartTimer(int milliseconds) {
    itimerspec when{};
    when.it_value.tv_sec = milliseconds / 1000;
    when.it_value.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    timerfd_settime(timer_, 0, &when, nullptr);
}

void EventSet::StartTimerAt(std::chrono::steady_clock::time_point at) {
    // Rounded up so that the timer does not fire before the deadline: 2.3 ms waits 3. The minimum
    // of 1 matters because 0 would disarm it.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    StartTimer(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)));
}

void EventSet::StopTimer() {
    itimerspec when{};
    timerfd_settime(timer_, 0, &when, nullptr);
    uint64_t expirations;
    // Takes an expiry that is still pending, so that the next poll does not report a stopped
    // timer.
    [[maybe_unused]] ssize_t ignored = read(timer_, &expirations, sizeof expirations);
}

} // namespace net
