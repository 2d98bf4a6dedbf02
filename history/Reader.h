#pragma once

#include "history/Database.h"
#include "history/Entry.h"
#include "history/Store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace history {

// Reads the history file on a read-only connection of its own, on the
// caller's thread; a writer in the same or another process does not block it.
// A missing file reads as an empty history. Given the store that writes the
// file, on the store's own thread, it adds what the store kept but has not
// written yet, so that it never waits for the writer.
class Reader {
  public:
    explicit Reader(std::string path, const Store* store = nullptr)
        : path_(std::move(path)), store_(store) {}

    // The newest limit texts with an id below before (the newest of all
    // without it), oldest first.
    std::vector<Entry> Before(std::optional<int64_t> before, std::size_t limit);
    // Every text received at or after time (milliseconds since the epoch),
    // oldest first. False on a read error.
    bool Since(int64_t time, const std::function<void(const Entry&)>& each);

    // The last read's error, empty when it succeeded.
    const std::string& Error() const { return error_; }

  private:
    bool EnsureOpen();
    void Failed(const Database::Failure& failure);

    std::string path_;
    const Store* store_;
    Database database_;
    // The file the connection has open.
    uint64_t inode_ = 0;
    uint64_t device_ = 0;
    std::string error_;
};

} // namespace history
