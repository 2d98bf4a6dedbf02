#pragma once

#include "history/Entry.h"
#include "relay/Archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace history {

struct Settings {
    std::string path;
    // Texts kept, the newest; 0: no limit by count.
    std::size_t keep = 10000;
    // Days a text is kept; 0: no limit by age.
    int days = 30;
    // Texts waiting for the writer; past it new ones are lost and counted.
    std::size_t queueLimit = 1u << 17;
};

// Keeps every relayed chat text in an SQLite file. The relay's thread only
// queues: a writer thread of its own stores what waits in one transaction,
// applies the retention rules, and moves a damaged file aside. Whatever the
// disk does, the relay never waits for it; texts that cannot be stored are
// counted, and a line about them reaches the error sink at most once a second.
class Store final : public relay::TextArchive {
  public:
    using ErrorSink = std::function<void(const std::string& message)>;

    // Opening the file is the writer's first work; its errors are reported
    // like the others.
    Store(Settings settings, ErrorSink onError);
    // Stores what waits, as far as the disk lets it, then ends the writer.
    ~Store() override;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void Keep(std::string_view message, bool local) override;

    // Readable while reports wait; ProcessEvents() hands them to the error
    // sink on the caller's thread.
    int EventHandle() const;
    void ProcessEvents();

    // Returns once everything kept so far is stored or counted lost.
    void Flush();
    const std::string& Path() const;
    const Settings& Configuration() const;
    // Texts stored, and texts lost (queue full or the file refusing them).
    uint64_t Stored() const;
    uint64_t Lost() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace history
