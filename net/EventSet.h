#pragma once

#include <chrono>
#include <cstdint>
#include <sys/epoll.h>

namespace net {

// One epoll set with two descriptors of its own: an eventfd that wakes the
// owner when work was queued outside event handling, and a one-shot timer.
// Every watched descriptor carries a 64-bit token that comes back with its events.
class EventSet {
  public:
    static constexpr uint64_t kWakeToken = 1;
    static constexpr uint64_t kTimerToken = 2;

    // Throws ESocketError when the kernel refuses one of the descriptors.
    EventSet();
    ~EventSet();
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    int Handle() const { return epoll_; }

    // Each returns 0 or the errno of the failure.
    int Add(int fd, uint64_t token, uint32_t events);
    int Modify(int fd, uint64_t token, uint32_t events);
    void Remove(int fd);

    // What is ready now; never blocks.
    int Poll(epoll_event* ready, int capacity);

    void Wake();
    void ClearWake();
    void StartTimer(int milliseconds);
    // Fires at `at`, or a millisecond from now if that is sooner: a deadline
    // that has passed still gets its pass.
    void StartTimerAt(std::chrono::steady_clock::time_point at);
    void StopTimer();

  private:
    int epoll_ = -1;
    int wake_ = -1;
    int timer_ = -1;
};

} // namespace net
