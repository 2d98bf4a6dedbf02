#include "history/Reader.h"

#include <cstddef>
#include <iterator>

#include <sys/stat.h>

namespace history {

// A file moved aside and replaced by the writer is read anew.
bool Reader::EnsureOpen() {
    error_.clear();
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        database_.Close();
        return false;
    }
    if (database_.IsOpen() && info.st_ino == inode_ && info.st_dev == device_)
        return true;
    if (auto failure = database_.Open(path_, Database::Mode::Read)) {
        Failed(*failure);
        return false;
    }
    inode_ = info.st_ino;
    device_ = info.st_dev;
    return true;
}

// Opened again at the next read: the writer may have replaced a bad file.
void Reader::Failed(const Database::Failure& failure) {
    error_ = path_ + ": " + failure.text;
    database_.Close();
}

std::vector<Entry> Reader::Before(std::optional<int64_t> before, std::size_t limit) {
    // First what waits: a text the writer stores meanwhile is in the file by
    // the time it is read.
    std::vector<Entry> waiting;
    if (store_)
        waiting = store_->Unwritten(before, limit);
    std::vector<Entry> entries;
    if (EnsureOpen()) {
        if (auto failure = database_.Before(before, limit, entries))
            Failed(*failure);
    }
    if (waiting.empty())
        return entries;
    // Both oldest first; a text in both (stored meanwhile) is taken once.
    std::erase_if(entries, [&](const Entry& entry) { return entry.id >= waiting.front().id; });
    entries.insert(entries.end(), std::make_move_iterator(waiting.begin()),
                   std::make_move_iterator(waiting.end()));
    if (entries.size() > limit)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
    return entries;
}

bool Reader::Since(int64_t time, const std::function<void(const Entry&)>& each) {
    if (!EnsureOpen())
        return error_.empty();
    if (auto failure = database_.Since(time, each)) {
        Failed(*failure);
        return false;
    }
    return true;
}

} // namespace history
