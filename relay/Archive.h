#pragma once

#include <string_view>

namespace relay {

// Where the relayed chat texts are kept for reading later, when anywhere.
class TextArchive {
  public:
    virtual ~TextArchive() = default;
    // A chat message (#M or #P, tag included) just relayed to the local
    // clients. local: received by this server; otherwise another server of
    // the room received it. Called for every text, so it must not wait.
    virtual void Keep(std::string_view message, bool local) = 0;
};

} // namespace relay
