#include "net/Loop.h"

#include "net/SocketError.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace net {

namespace {

// Tokens carry the descriptor and its registration's serial, so that events
// of a descriptor unwatched (and perhaps reused) in the same pass are known.
uint64_t TokenOf(int fd, uint32_t serial) {
    // Descriptor 7 with serial 3 gives 0x0000000300000007.
    return (static_cast<uint64_t>(serial) << 32) | static_cast<uint32_t>(fd);
}

int CheckedDescriptor(int fd, const char* api) {
    if (fd < 0)
        throw ESocketError(SocketErrorText(errno, api));
    return fd;
}

void CloseIfOpen(int fd) {
    if (fd >= 0)
        close(fd);
}

// The loop's own two descriptors have no watcher; their tokens are these.
constexpr uint64_t kWakeToken = ~uint64_t{0};
// The low halves of both would be negative as descriptors, so no watched descriptor's token can
// equal them.
constexpr uint64_t kTimerToken = ~uint64_t{0} - 1;

} // namespace

Loop::Loop() {
    try {
        epoll_ = CheckedDescriptor(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
        wake_ = CheckedDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
        timer_ = CheckedDescriptor(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC),
                                   "timerfd_create");
        for (auto [fd, token] : {std::pair{wake_, kWakeToken}, std::pair{timer_, kTimerToken}}) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = token;
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0)
                throw ESocketError(SocketErrorText(errno, "epoll_ctl"));
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so what was opened is closed
        // here; the rest is still -1.
        CloseIfOpen(timer_);
        CloseIfOpen(wake_);
        CloseIfOpen(epoll_);
        throw;
    }
}

Loop::~Loop() {
    for (auto& [at, timer] : deadlines_)
        timer->armed_ = false;
    CloseIfOpen(timer_);
    CloseIfOpen(wake_);
    CloseIfOpen(epoll_);
}

int Loop::Watch(int fd, uint32_t events, Watcher& watcher) {
    if (fd < 0)
        return EBADF;
    if (static_cast<std::size_t>(fd) >= slots_.size())
        slots_.resize(static_cast<std::size_t>(fd) + 1);
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    epoll_event event{};
    event.events = events;
    // The token needs the next serial before the add, but the slot takes it only once the kernel
    // accepts, so a refusal such as EEXIST leaves a current registration working.
    event.data.u64 = TokenOf(fd, slot.serial + 1);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0)
        return errno;
    ++slot.serial;
    slot.watcher = &watcher;
    return 0;
}

int Loop::Rewatch(int fd, uint32_t events) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size() ||
        !slots_[static_cast<std::size_t>(fd)].watcher)
        return EBADF;
    epoll_event event{};
    event.events = events;
    // The serial stays the same, so events already fetched for this registration still get
    // through.
    event.data.u64 = TokenOf(fd, slots_[static_cast<std::size_t>(fd)].serial);
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0 ? 0 : errno;
}

void Loop::Unwatch(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size())
        return;
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    if (!slot.watcher)
        return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    slot.watcher = nullptr;
    // Events already fetched carry the old serial and no longer match. From a new slot, watching
    // gives 1, unwatching 2, and watching the reused number 3.
    ++slot.serial;
}

// One eventfd write until the pass that takes it, however many ask.
void Loop::Wake() {
    if (wakePending_)
        return;
    wakePending_ = true;
    eventfd_write(wake_, 1);
}

int Loop::AddEndOfPass(std::function<void()> hook, Stage stage) {
    Hook added{++lastHook_, stage, std::move(hook)};
    if (runningHooks_)
        addedInRun_.push_back(std::move(added));
    else
        Place(std::move(added));
    return lastHook_;
}

void Loop::Place(Hook hook) {
    auto place =
        std::find_if(hooks_.begin(), hooks_.end(),
                     [stage = hook.stage](const Hook& other) { return other.stage > stage; });
    hooks_.insert(place, std::move(hook));
}

void Loop::RemoveEndOfPass(int id) {
    auto matches = [id](const Hook& hook) { return hook.id == id; };
    std::erase_if(addedInRun_, matches);
    if (!runningHooks_) {
        std::erase_if(hooks_, matches);
        return;
    }
    // A running hook may be the one removed: it stays in place until the run ends.
    auto found = std::find_if(hooks_.begin(), hooks_.end(), matches);
    if (found != hooks_.end())
        found->removed = true;
}

void Loop::ProcessEvents() {
    // A handler that runs a nested event loop (a modal window) must not get
    // a second event delivered inside itself.
    if (inPass_)
        return;
    RunAsPass([this] {
        constexpr int kBatch = 64;
        epoll_event ready[kBatch];
        int count;
        do {
            // A timeout of zero only collects what is ready; past 64 events, the rest stay with
            // epoll for the next pass.
            count = epoll_wait(epoll_, ready, kBatch, 0);
        } while (count < 0 && errno == EINTR);
        for (int i = 0; i < count; ++i)
            Dispatch(ready[i].data.u64, ready[i].events);
        // Timers come after the events, so one that a handler has just cancelled or put off does
        // not fire.
        FireDue();
    });
}

void Loop::RunAsPass(const std::function<void()>& work) {
    if (inPass_) {
        work();
        return;
    }
    inPass_ = true;
    struct EndOfPass {
        Loop& loop;
        // Deadlines set anywhere in the pass.
        ~EndOfPass() {
            loop.inPass_ = false;
            loop.ProgramTimer();
        }
    } end{*this};
    work();
    RunEndOfPass();
}

// UBSan checks a virtual call by reading the object through a pipe it opens,
// which fails exactly when a watcher must handle running out of descriptors.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize("vptr")))
#endif
void Loop::Dispatch(uint64_t token, uint32_t events) {
    if (token == kWakeToken) {
        eventfd_t value;
        eventfd_read(wake_, &value);
        wakePending_ = false;
        return;
    }
    if (token == kTimerToken) {
        uint64_t expirations;
        [[maybe_unused]] ssize_t ignored = read(timer_, &expirations, sizeof expirations);
        programmed_ = {};
        return;
    }
    auto fd = static_cast<std::size_t>(token & 0xffffffffu);
    auto serial = static_cast<uint32_t>(token >> 32);
    if (fd >= slots_.size() || slots_[fd].serial != serial || !slots_[fd].watcher)
        return;
    slots_[fd].watcher->Ready(events);
}

void Loop::FireDue() {
    auto now = Clock::now();
    // Due timers are collected first and fired after, so one that re-arms itself for a time
    // already past waits for the next pass instead of looping here.
    for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= now; ++it)
        firing_.push_back(it->second);
    // Each is looked at again: an earlier one may have cancelled, re-armed
    // or destroyed it.
    for (std::size_t i = 0; i < firing_.size(); ++i) {
        Timer* timer = firing_[i];
        if (!timer || !timer->armed_ || timer->at_ > now)
            continue;
        // Disarmed before the call, so that fire_ can arm it again.
        timer->Cancel();
        timer->fire_();
    }
    firing_.clear();
}

// A hook may add or remove hooks; those added run from the next pass, those
// removed that have not run yet do not run.
void Loop::RunEndOfPass() {
    runningHooks_ = true;
    struct Sweep {
        Loop& loop;
        ~Sweep() {
            loop.runningHooks_ = false;
            std::erase_if(loop.hooks_, [](const Hook& hook) { return hook.removed; });
            for (Hook& hook : loop.addedInRun_)
                loop.Place(std::move(hook));
            loop.addedInRun_.clear();
        }
    } sweep{*this};
    for (std::size_t i = 0; i < hooks_.size(); ++i) {
        if (!hooks_[i].removed)
            hooks_[i].run();
    }
}

// The timer descriptor is set only when the earliest deadline changes.
void Loop::ProgramTimer() {
    Clock::time_point next = deadlines_.empty() ? Clock::time_point{} : deadlines_.begin()->first;
    if (next == programmed_)
        return;
    programmed_ = next;
    // Stays all zero when there is no deadline, which switches the descriptor off.
    itimerspec when{};
    if (!deadlines_.empty()) {
        // On Linux steady_clock runs on CLOCK_MONOTONIC, so its time since the epoch is the
        // absolute time the descriptor wants: 12.5 s becomes 12 s and 500000000 ns.
        auto since = next.time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        when.it_value.tv_sec = static_cast<time_t>(seconds.count());
        when.it_value.tv_nsec = static_cast<long>(nanos.count());
        // Zero would switch the timer off; a deadline that far back is due now.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

Timer::Timer(Loop& loop, std::function<void()> fire) : loop_(loop), fire_(std::move(fire)) {}

Timer::~Timer() {
    Cancel();
    // FireDue may be walking its list right now; the null makes it skip this entry instead of
    // using a dead timer.
    std::replace(loop_.firing_.begin(), loop_.firing_.end(), this, static_cast<Timer*>(nullptr));
}

void Timer::ArmAt(Loop::Clock::time_point at) {
    if (armed_ && at == at_)
        return;
    if (armed_)
        loop_.deadlines_.erase(place_);
    armed_ = true;
    at_ = at;
    place_ = loop_.deadlines_.emplace(at, this);
    // Inside a pass the descriptor is left for the end, so many changes cost at most one system
    // call there.
    if (!loop_.inPass_)
        loop_.ProgramTimer();
}

void Timer::Cancel() {
    if (!armed_)
        return;
    armed_ = false;
    loop_.deadlines_.erase(place_);
    if (!loop_.inPass_)
        loop_.ProgramTimer();
}

} // namespace net
