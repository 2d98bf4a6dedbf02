#pragma once

#include "client/Display.h"
#include "client/Framing.h"
#include "client/Roster.h"

#include <chrono>
#include <deque>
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
//
// The server takes whatever one read brings as one message, so two of our
// messages that reach it together become one: a name answer followed by a
// text makes a garbage name, a text followed by an answer loses the answer.
// So one message at a time is in flight: the next goes out once the server
// has visibly taken the one before (a text comes back relayed, an answer
// comes back in a user list), or after kTakenWait.
class Conversation {
  public:
    using Clock = Roster::Clock;
    static constexpr Clock::duration kTakenWait = std::chrono::seconds(2);

    Conversation(std::string name, bool raw, bool styled);
    Conversation(std::string name, bool raw, Look look);

    Reaction Received(std::string_view chunk, Clock::time_point now);
    Reaction Typed(std::string_view line, Clock::time_point now);
    // Settles the user lists and stops waiting for the server once Deadline()
    // has passed.
    Reaction Tick(Clock::time_point now);
    std::optional<Clock::time_point> Deadline() const;
    // Nothing typed is still waiting to go out.
    bool Idle() const { return !inFlight_ && queue_.empty(); }
    // Typed messages that never went out.
    size_t Unsent() const { return queue_.size(); }
    const Display& Shown() const { return display_; }
    // The name we answer polls with; /nick changes it.
    const std::string& Name() const { return name_; }
    // The names of the newest list, each once, for completing what is typed.
    const std::vector<std::string>& ListedNow() const { return roster_.Current(); }

  private:
    ListedNames Names() const;
    void Queue(std::string message);
    Reaction Rename(const std::string& wanted, Clock::time_point now);
    std::string QueueText(const std::string& message);
    std::string Next(Clock::time_point now);

    std::string name_;
    bool raw_;
    Display display_;
    MessageSplitter splitter_;
    Roster roster_;
    std::string listBody_; // the newest "#U" body, which may come in pieces
    std::deque<std::string> queue_;
    std::optional<std::string> inFlight_; // sent, not yet seen taken
    Clock::time_point sentAt_{};
};

} // namespace client
