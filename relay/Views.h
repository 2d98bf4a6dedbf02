#pragma once

#include <string>
#include <string_view>

namespace relay {

// Shows the relay's user list; told each change at its place in list order.
class UserListView {
  public:
    virtual ~UserListView() = default;
    virtual void Clear() = 0;
    virtual void Insert(int index, std::string_view name) = 0;
    virtual void Remove(int index) = 0;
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
