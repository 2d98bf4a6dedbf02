#pragma once

#include "daemon/OutputStream.h"
#include "relay/Views.h"

namespace serverd {

// The state log of a server without a window: each chat text becomes one
// escaped line of standard output (daemon/LogEscape.h), written at once so
// that a pipe sees it live.
class StdoutLog : public relay::StateLog {
  public:
    explicit StdoutLog(OutputStream& out) : out_(out) {}
    void Clear() override {}
    void InsertLine(std::string_view text) override;

  private:
    OutputStream& out_;
};

} // namespace serverd
