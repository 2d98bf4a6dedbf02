/*
 * Keeps the entries sorted by name through every insert, and tells the view the index of each
 * change once the entries themselves have changed.
 */
#include "relay/UserList.h"

#include "relay/Collation.h"
#include "relay/ListedName.h"
#include "relay/Text.h"

#include <algorithm>
#include <utility>

namespace relay {

void UserList::Clear() {
    entries_.clear();
    if (view_)
        view_->Clear();
}

void UserList::Answer(const Connection& from, std::string_view answer) {
    // What another client would read as a second name, a tag or a line break
    // is never listed.
    std::string listed = ListedName(UpToZero(answer));
    std::string_view name = listed;
    // Comes before the search, since erasing the earlier entry afterwards would shift the place
    // found and the index given to the view.
    Remove(from);
    auto place = std::upper_bound(entries_.begin(), entries_.end(), name,
                                  [](std::string_view value, const Entry& listed) {
                                      return CompareNames(value, listed.name) < 0;
                                  });
    auto index = static_cast<int>(place - entries_.begin());
    entries_.insert(place, Entry{&from, std::move(listed)});
    // The string has been moved into the entry, so name can no longer be relied on; the view reads
    // the stored one.
    if (view_)
        view_->Insert(index, entries_[static_cast<std::size_t>(index)].name);
}

bool UserList::Remove(const Connection& from) {
    auto earlier = std::find_if(entries_.begin(), entries_.end(),
                                [&from](const Entry& entry) { return entry.from == &from; });
    if (earlier == entries_.end())
        return false;
    auto index = static_cast<int>(earlier - entries_.begin());
    entries_.erase(earlier);
    if (view_)
        view_->Remove(index);
    return true;
}

} // namespace relay
