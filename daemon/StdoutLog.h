#pragma once

#include "relay/Views.h"

namespace serverd {

// The state log of a server without a window: each chat text becomes one line
// of standard output, written at once so that a pipe sees it live.
class StdoutLog : public relay::StateLog {
  public:
    void Clear() override {}
    void InsertLine(std::string_view text) override;
};

} // namespace serverd
