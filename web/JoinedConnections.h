#pragma once

#include "relay/Connection.h"

#include <vector>

namespace web {

// The connections of several listeners as one list in accept order, so that
// the relay polls and broadcasts to chat and browser clients alike.
class JoinedConnections : public relay::ConnectionList {
  public:
    void Join(relay::ConnectionList& source);

    // Takes a fresh view of every source; the indexes below refer to it until
    // the next call. The sources do not change while a handler runs.
    int ActiveConnections() const override;
    relay::Connection& Connections(int index) override;

  private:
    std::vector<relay::ConnectionList*> sources_;
    mutable std::vector<relay::Connection*> view_;
};

} // namespace web
