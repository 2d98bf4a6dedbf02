/*
 * Takes texts from the relay's thread into a bounded queue and lets one writer thread put them
 * into the database in batches. Keep adds to the queue under the mutex, and Write swaps the whole
 * queue out and stores it without holding the lock, so a slow disk does not hold up Keep. Report
 * lines travel the other way: Post lists them and signals an eventfd, and ProcessEvents passes
 * them to the sink on its caller's thread. Flush and the constructor do wait for the writer.
 */
#include "history/Store.h"

#include "history/Database.h"
#include "history/TimeText.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace history {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::seconds(1);
// A file that cannot be opened is tried again no sooner than this.
constexpr auto kReopenInterval = std::chrono::seconds(1);
// Trimming goes along with a batch at most this often, so between two runs the file may hold more
// than the limits allow.
constexpr auto kRetentionInterval = std::chrono::seconds(1);
constexpr int64_t kDayMilliseconds = 24 * 60 * 60 * 1000;

} // namespace

// The state falls into three groups: constants set before the thread starts, fields shared under
// the mutex, and fields the writer uses without a lock. Moving a field between groups changes the
// locking it needs.
struct Store::Impl {
    Impl(Settings settings, ErrorSink onError)
        : settings(std::move(settings)), onError(std::move(onError)),
          wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // Started in the body, when all members are constructed, because Write uses them at once.
        writer = std::thread([this] { Write(); });
        // The file is open, or failed to open, before the first text: its
        // descriptors are there from the start, and a damaged file is
        // reported before anybody speaks.
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return started; });
    }
    ~Impl() {
        {
            // Setting the flag under the lock keeps the writer from missing it between its check
            // and its sleep. The eventfd is closed only after the join, since the writer may post
            // until it ends.
            std::lock_guard lock(mutex);
            stop = true;
        }
        more.notify_one();
        writer.join();
        if (wake >= 0)
            close(wake);
    }

    // The writer thread.
    void Write();
    void StoreBatch(std::vector<Entry>& batch);
    bool EnsureOpen();
    void Unusable(const Database::Failure& failure);
    void Lose(std::size_t count, const std::string& why);
    void ReportDue(bool force);
    void Post(std::string line);

    const Settings settings;
    const ErrorSink onError;
    const int wake;

    std::mutex mutex;
    std::condition_variable more;
    std::condition_variable done;
    // Guarded by mutex.
    std::vector<Entry> queue;
    // Counted by Keep; the writer later moves the number to lost, so Lost() trails a little
    // behind.
    uint64_t dropped = 0;
    bool stop = false;
    bool started = false;
    uint64_t flushWanted = 0;
    uint64_t flushDone = 0;
    std::vector<std::string> reports;

    // Atomic, so Stored() and Lost() can read them without the mutex.
    std::atomic<uint64_t> stored{0};
    std::atomic<uint64_t> lost{0};

    // Only the writer's.
    std::thread writer;
    Database database;
    Clock::time_point nextOpen{};
    Clock::time_point nextRetention{};
    Clock::time_point lastReport{};
    uint64_t unreported = 0;
    std::string lastWhy;
    // Set by any loss, a full queue included, and cleared by the next stored batch, which then
    // posts the "again" line.
    bool failing = false;
};

Store::Store(Settings settings, ErrorSink onError)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(onError))) {}

// Defined here because unique_ptr can delete Impl only where the type is complete.
Store::~Store() = default;

void Store::Keep(std::string_view message, bool local) {
    Entry entry;
    entry.time = NowMilliseconds();
    if (!local)
        entry.node = "room";
    entry.message = message;
    std::unique_lock lock(impl_->mutex);
    // At the limit the new text is dropped and the waiting ones stay.
    if (impl_->queue.size() >= impl_->settings.queueLimit) {
        ++impl_->dropped;
        return;
    }
    bool first = impl_->queue.empty();
    impl_->queue.push_back(std::move(entry));
    lock.unlock();
    // The writer sleeps only on an empty queue: one wake per batch.
    if (first)
        impl_->more.notify_one();
}

int Store::EventHandle() const {
    return impl_->wake;
}

// The counter is cleared before the lines are taken, while Post adds its line before signalling. A
// line posted in between leaves the handle readable; the other order could clear its signal and
// strand it.
void Store::ProcessEvents() {
    uint64_t count = 0;
    if (read(impl_->wake, &count, sizeof count) < 0) {
        // Nothing was posted since the last call.
    }
    std::vector<std::string> reports;
    {
        std::lock_guard lock(impl_->mutex);
        reports.swap(impl_->reports);
    }
    // Runs without the lock, so the sink may itself call Keep.
    for (const std::string& line : reports) {
        if (impl_->onError)
            impl_->onError(line);
    }
}

// Each call takes a ticket. With both counters at 4 it draws 5 and waits until flushDone reaches
// 5; a second caller drawing 6 may be served by the same round.
void Store::Flush() {
    std::unique_lock lock(impl_->mutex);
    uint64_t wanted = ++impl_->flushWanted;
    impl_->more.notify_one();
    impl_->done.wait(lock, [&] { return impl_->flushDone >= wanted; });
}

const std::string& Store::Path() const {
    return impl_->settings.path;
}

const Settings& Store::Configuration() const {
    return impl_->settings;
}

uint64_t Store::Stored() const {
    return impl_->stored.load();
}

uint64_t Store::Lost() const {
    return impl_->lost.load();
}

void Store::Impl::Write() {
    EnsureOpen();
    {
        std::lock_guard lock(mutex);
        started = true;
    }
    done.notify_all();
    std::vector<Entry> batch;
    for (;;) {
        uint64_t serving = 0;
        uint64_t droppedNow = 0;
        bool stopping = false;
        {
            std::unique_lock lock(mutex);
            auto ready = [&] { return stop || !queue.empty() || flushWanted > flushDone; };
            // Lost texts not yet reported wake the writer when their line is due.
            if (unreported > 0 || dropped > 0)
                more.wait_until(lock, lastReport + kReportInterval, ready);
            else
                more.wait(lock, ready);
            // The queue, the drop count and the flush ticket are taken under one lock, so whatever
            // was kept before a Flush is in this batch or an earlier one.
            batch.swap(queue);
            droppedNow = std::exchange(dropped, 0);
            serving = flushWanted;
            stopping = stop;
        }
        if (droppedNow > 0)
            Lose(droppedNow, "the writer is behind");
        if (!batch.empty())
            StoreBatch(batch);
        batch.clear();
        ReportDue(stopping);
        {
            std::lock_guard lock(mutex);
            // Uses the ticket read with the batch, not the present flushWanted: a Flush that came
            // during the write may cover texts still in the queue. For the same reason a stop ends
            // the loop only once nothing is left.
            flushDone = serving;
            if (stopping && queue.empty() && dropped == 0) {
                done.notify_all();
                break;
            }
        }
        done.notify_all();
    }
    database.Close();
}

// After a failed try, calls within the interval return false without touching the disk. An
// unusable file is moved aside and the open repeated once, which creates a fresh file.
bool Store::Impl::EnsureOpen() {
    if (database.IsOpen())
        return true;
    if (Clock::now() < nextOpen)
        return false;
    nextOpen = Clock::now() + kReopenInterval;
    std::optional<Database::Failure> failure = database.Open(settings.path, Database::Mode::Write);
    if (failure && failure->unusable) {
        Unusable(*failure);
        failure = database.Open(settings.path, Database::Mode::Write);
    }
    if (failure) {
        lastWhy = failure->text;
        return false;
    }
    return true;
}

// Moved aside, never deleted: the operator may want what is still readable.
void Store::Impl::Unusable(const Database::Failure& failure) {
    // Closed first, so that the connection does not go on with the file under its new name.
    database.Close();
    std::string aside = settings.path + ".corrupt-" + FileTimeStamp(NowMilliseconds());
    if (std::rename(settings.path.c_str(), aside.c_str()) != 0) {
        Post("history: " + settings.path + " is not a usable database (" + failure.text +
             ") and cannot be moved aside: " + std::strerror(errno));
        return;
    }
    // The log may hold commits not yet in the main file, so it moves along. The -shm file is only
    // an index SQLite can rebuild. Either may be absent, so the results are ignored.
    std::rename((settings.path + "-wal").c_str(), (aside + "-wal").c_str());
    std::remove((settings.path + "-shm").c_str());
    Post("history: " + settings.path + " is not a usable database (" + failure.text +
         "); moved aside to " + aside + ", starting a fresh one");
}

void Store::Impl::StoreBatch(std::vector<Entry>& batch) {
    if (!EnsureOpen()) {
        Lose(batch.size(), lastWhy);
        return;
    }
    std::optional<Database::Retention> retention;
    if (Clock::now() >= nextRetention) {
        nextRetention = Clock::now() + kRetentionInterval;
        retention = Database::Retention{settings.keep, 0};
        // The constant's 64-bit type matters: 30 days are 2,592,000,000 milliseconds, more than a
        // 32-bit int holds.
        if (settings.days > 0)
            retention->notBefore = NowMilliseconds() - settings.days * kDayMilliseconds;
    }
    std::optional<Database::Failure> failure = database.Insert(batch, retention);
    if (failure && failure->unusable) {
        Unusable(*failure);
        database.Close();
        // Lifts the reopen wait, so this batch gets a second try in a fresh file at once instead
        // of being lost.
        nextOpen = {};
        if (EnsureOpen())
            failure = database.Insert(batch, retention);
    }
    if (failure) {
        // The trimming did not take effect either, so it is due again with the next batch.
        if (retention)
            nextRetention = {};
        Lose(batch.size(), failure->text);
        return;
    }
    stored += batch.size();
    if (failing) {
        failing = false;
        // Forced, so that the count of lost texts comes before the line saying that storing works
        // again.
        ReportDue(true);
        Post("history: storing texts in " + settings.path + " again");
    }
}

void Store::Impl::Lose(std::size_t count, const std::string& why) {
    lost += count;
    unreported += count;
    lastWhy = why;
    failing = true;
    ReportDue(false);
}

// Losses add up between lines: after a line at 0 s, 5 texts lost at 0.4 s and 2 at 0.7 s give one
// line for 7 at about 1 s, with the latest reason.
void Store::Impl::ReportDue(bool force) {
    if (unreported == 0)
        return;
    Clock::time_point now = Clock::now();
    if (!force && now < lastReport + kReportInterval)
        return;
    lastReport = now;
    Post("history: " + std::to_string(unreported) + (unreported == 1 ? " text" : " texts") +
         " not stored in " + settings.path + ": " + lastWhy);
    unreported = 0;
}

// Locks the mutex itself, so it must not be called with the mutex held.
void Store::Impl::Post(std::string line) {
    {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(line));
    }
    uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
        // The counter is full only after 2^64 posts without a read.
    }
}

} // namespace history
