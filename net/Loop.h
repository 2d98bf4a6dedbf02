#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace net {

class Timer;

// The process's one event loop: one epoll descriptor that a front watches,
// a handler per descriptor, one wake descriptor, deadlines on one timer
// descriptor, and hooks that run at the end of every pass. Nothing blocks:
// the front waits on Handle() and calls ProcessEvents() when it is readable.
class Loop {
  public:
    using Clock = std::chrono::steady_clock;

    // Told what became ready on a watched descriptor.
    class Watcher {
      public:
        virtual void Ready(uint32_t events) = 0;

      protected:
        ~Watcher() = default;
    };

    // Throws ESocketError when the kernel refuses one of its descriptors.
    Loop();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Readable whenever ProcessEvents() has work. Valid for the loop's life.
    int Handle() const { return epoll_; }

    // Each returns 0 or the errno of the failure. A descriptor unwatched in
    // the middle of a pass gets none of the events still waiting in it.
    int Watch(int fd, uint32_t events, Watcher& watcher);
    int Rewatch(int fd, uint32_t events);
    void Unwatch(int fd);

    // Asks for one more pass soon, from work queued outside event handling.
    void Wake();

    // When an end-of-pass hook runs: a listener that hands a library its
    // sockets' readiness (Service) raises that pass's events before the
    // connections' end of pass (Connections), and looks at what the pass
    // left to write after it (Watches).
    enum class Stage { Service, Connections, Watches };
    // Runs at the end of every pass, by stage, then in the order added.
    // Returns an id for RemoveEndOfPass.
    int AddEndOfPass(std::function<void()> hook, Stage stage = Stage::Connections);
    void RemoveEndOfPass(int id);

    // Handles what is ready now, the deadlines that have passed, then the
    // end-of-pass hooks. Never blocks; does nothing when called from inside
    // a pass.
    void ProcessEvents();
    // Runs work as a pass: the end-of-pass hooks follow it. From inside a
    // pass, work simply runs.
    void RunAsPass(const std::function<void()>& work);
    bool InPass() const { return inPass_; }

  private:
    friend class Timer;
    struct Slot {
        Watcher* watcher = nullptr;
        uint32_t serial = 0;
    };
    struct Hook {
        int id;
        Stage stage;
        std::function<void()> run;
        // Removed while the hooks ran; swept after them.
        bool removed = false;
    };
    using Deadlines = std::multimap<Clock::time_point, Timer*>;

    void Dispatch(uint64_t token, uint32_t events);
    void FireDue();
    void RunEndOfPass();
    void Place(Hook hook);
    void ProgramTimer();

    int epoll_ = -1;
    int wake_ = -1;
    int timer_ = -1;
    bool wakePending_ = false;
    bool inPass_ = false;
    std::vector<Slot> slots_;
    // In run order; it keeps its shape while the hooks run, so a pass
    // allocates nothing: hooks added meanwhile wait in addedInRun_.
    std::vector<Hook> hooks_;
    std::vector<Hook> addedInRun_;
    bool runningHooks_ = false;
    int lastHook_ = 0;
    Deadlines deadlines_;
    // What the timer descriptor is set for; the epoch when it is off.
    Clock::time_point programmed_{};
    // Timers due in the running pass; a timer destroyed meanwhile leaves it.
    std::vector<Timer*> firing_;
};

// One deadline on a loop: fire runs in the first pass at or after it.
class Timer {
  public:
    Timer(Loop& loop, std::function<void()> fire);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Replaces any earlier deadline.
    void ArmAt(Loop::Clock::time_point at);
    void ArmIn(std::chrono::milliseconds wait) { ArmAt(Loop::Clock::now() + wait); }
    void Cancel();
    bool Armed() const { return armed_; }
    Loop::Clock::time_point Deadline() const { return at_; }

  private:
    friend class Loop;
    Loop& loop_;
    std::function<void()> fire_;
    bool armed_ = false;
    Loop::Clock::time_point at_{};
    Loop::Deadlines::iterator place_;
};

} // namespace net
