#pragma once

#include "relay/Views.h"

#include <string>
#include <vector>

namespace relay {

// The user list kept in memory, for the daemon and the tests.
class NameList : public UserList {
  public:
    void Clear() override;
    void Add(std::string_view name) override;
    int Count() const override;
    std::string Item(int index) const override;

  private:
    std::vector<std::string> names_;
};

} // namespace relay
