#pragma once

#include "client/Framing.h"
#include "client/Roster.h"

#include <string>
#include <string_view>
#include <vector>

namespace client {

// Turns what the server sends into terminal lines. Everything that came from
// the network goes through SafeText; the only escape sequences in the result
// are the client's own styling, and only when `styled`, so a remote text can
// never look like one of the client's own "* " notices in colour.
class Display {
  public:
    explicit Display(bool styled) : styled_(styled) {}

    // A chat text ("#M", or "#P" after "> "), its sender's name in bold when
    // it starts with a listed one. Further lines of a text are indented.
    std::string Text(const Message& message, const ListedNames& names) const;
    // One of the client's own notices; `text` must be safe already.
    std::string Notice(std::string_view text) const;
    std::string Change(const RosterChange& change) const;
    std::string Users(const std::vector<std::string>& names) const;

  private:
    std::string Name(std::string_view name) const;

    bool styled_;
};

} // namespace client
