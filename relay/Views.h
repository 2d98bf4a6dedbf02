#pragma once

#include <string>
#include <string_view>

namespace relay {

// The user list: names in the order of CompareNames (relay/Collation.h),
// duplicates and empty names allowed, each held up to its first zero byte.
class UserList {
  public:
    virtual ~UserList() = default;
    virtual void Clear() = 0;
    // Inserts the name after every listed name that does not sort after it.
    virtual void Add(std::string_view name) = 0;
    virtual int Count() const = 0;
    virtual std::string Item(int index) const = 0;
};

// The state log, newest entry first.
class StateLog {
  public:
    virtual ~StateLog() = default;
    virtual void Clear() = 0;
    // A chat text becomes the newest entry; it is already cut at its first zero byte.
    virtual void InsertLine(std::string_view text) = 0;
};

} // namespace relay
