#pragma once

#include "client/Display.h"
#include "client/Framing.h"
#include "client/Roster.h"

#include <optional>
#include <string>
#include <string_view>

namespace client {

// What to do after an event: bytes to send, text to show, and whether to
// leave.
struct Reaction {
    std::string send;
    std::string print;
    bool quit = false;
};

// The chat over one connection, without any input or output of its own: the
// received bytes and the typed lines go in, what to send and to show comes
// out. A new connection gets a new Conversation.
class Conversation {
  public:
    using Clock = Roster::Clock;

    Conversation(std::string name, bool raw, bool styled);

    Reaction Received(std::string_view chunk, Clock::time_point now);
    Reaction Typed(std::string_view line);
    // What the user lists come to once they have settled.
    std::string Settle(Clock::time_point now);
    std::optional<Clock::time_point> Deadline() const { return roster_.Deadline(); }
    const Display& Shown() const { return display_; }

  private:
    ListedNames Names() const;

    std::string name_;
    bool raw_;
    Display display_;
    MessageSplitter splitter_;
    Roster roster_;
    std::string listBody_; // the newest "#U" body, which may come in pieces
};

} // namespace client
