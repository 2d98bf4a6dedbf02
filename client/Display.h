#pragma once

#include "client/Framing.h"
#include "client/Roster.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// How lines look.
struct Look {
    bool styled = false; // the client's own escape sequences: bold names, colour
    bool bell = false;   // ring the terminal's bell when a text mentions us
    // The time to put in front of texts, joins and leaves ("21:05"); none
    // when empty.
    std::function<std::string()> clock;
};

// Turns what the server sends into terminal lines. Everything that came from
// the network goes through SafeText; the only escape sequences in the result
// are the client's own styling, and only when `styled`, so a remote text can
// never look like one of the client's own "* " notices in colour.
class Display {
  public:
    explicit Display(bool styled) : look_{styled, false, {}} {}
    explicit Display(Look look) : look_(std::move(look)) {}

    // A chat text ("#M", or "#P" after "> "), its sender's name in bold when
    // it starts with a listed one. Further lines of a text are indented. A
    // text of somebody else's that names `me` rings the bell and shows the
    // name highlighted.
    std::string Text(const Message& message, const ListedNames& names,
                     std::string_view me = {}) const;
    // One of the client's own notices; `text` must be safe already.
    std::string Notice(std::string_view text) const;
    std::string Change(const RosterChange& change) const;
    std::string Users(const std::vector<std::string>& names) const;

  private:
    std::string Name(std::string_view name) const;
    std::string Stamp() const;
    std::string Highlighted(std::string shown, std::string_view me) const;

    Look look_;
};

// The local time as "HH:MM".
std::string LocalTimeOfDay();

} // namespace client
