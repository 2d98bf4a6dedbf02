#pragma once

#include "relay/Connection.h"
#include "relay/Views.h"

#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The names answered since the last poll, one entry per connection, in the
// order of CompareNames (relay/Collation.h). Empty names and equal names of
// different connections are kept; each name is held up to its first zero byte
// and as ListedName (relay/ListedName.h) makes it.
// The view, when there is one, is told every change in place.
class UserList {
  public:
    explicit UserList(UserListView* view = nullptr) : view_(view) {}

    // Null for none; the list's present entries are not shown to it.
    void SetView(UserListView* view) { view_ = view; }

    void Clear();
    // The connection's answer; it takes the place of the connection's earlier
    // entry, and goes after every listed name that does not sort after it.
    void Answer(const Connection& from, std::string_view answer);
    // The connection's entry goes, if it has one; true when it had.
    bool Remove(const Connection& from);

    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Item(int index) const {
        return entries_.at(static_cast<std::size_t>(index)).name;
    }
    // The connection that gave the entry; it may have gone since, so compare it only.
    const Connection* Source(int index) const {
        return entries_.at(static_cast<std::size_t>(index)).from;
    }

  private:
    struct Entry {
        const Connection* from;
        std::string name;
    };

    std::vector<Entry> entries_;
    UserListView* view_;
};

} // namespace relay
