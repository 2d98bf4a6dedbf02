#pragma once

#include "bench/load/Stats.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

class Swarm;

// One ordinary chat client in a swarm that sends a numbered text, waits for
// its own copy, and sends the next one a while later. It answers no poll:
// an answer and a text sent close together reach the server as one read,
// which is one message, and the text would be lost in the answer. A text still unanswered when the
// run ends counts with its wait so far, so a frozen room shows in the figures.
class Pinger {
  public:
    Pinger(Swarm& swarm, std::size_t client, std::int64_t intervalNs);

    // Sends the next text when it is time.
    void Tick(std::int64_t nowNs);
    void Received(std::string_view bytes, std::int64_t atNs);
    // Whether a copy came back since the last Reset().
    bool Answered() const { return echoes_.Count() > 0; }
    // Starts the figures anew; a text in flight still counts once its copy comes.
    void Reset();
    // The waits so far, with the one still open at nowNs.
    Histogram Waits(std::int64_t nowNs) const;
    std::uint64_t Sent() const { return sent_; }

  private:
    Swarm& swarm_;
    std::size_t client_;
    std::int64_t intervalNs_;
    std::uint64_t sequence_ = 0;
    std::uint64_t sent_ = 0;
    bool waiting_ = false;
    std::int64_t sentAtNs_ = 0;
    std::int64_t nextAtNs_ = 0;
    std::string carry_;
    Histogram echoes_;
};

} // namespace bench
