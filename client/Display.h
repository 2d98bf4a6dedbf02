#pragma once

#include "client/Framing.h"

#include <string>

namespace client {

// Turns received messages into terminal text. Names and texts are printed
// byte for byte; only the line break at the end is ours.
class Display {
  public:
    // Text to print for one message; empty for the name poll, which is
    // answered, not shown.
    std::string Render(const Message& message);

  private:
    // The body of the last user list, so that a list cut across two reads is
    // shown whole once its second part arrives.
    std::string users_;
};

// "* users: Alpha, Beta" from the body "Alpha;Beta;".
std::string UserListLine(std::string_view body);

} // namespace client
