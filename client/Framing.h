#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// One message as the client sees it. The protocol has no framing: a read may
// hold a piece of a message, or several messages back to back. A read that
// starts with a tag starts a message; bytes before any tag continue the
// message before them and are marked `continued`, with its tag. Inside a read
// a new message starts only where one plainly does:
// - at "#U";
// - at a "#N" poll: the server's poll is exactly two bytes, so "#N" counts
//   only when another tag or the end of the read follows it ("#Nx" is no
//   poll, and so no tag, and neither is a "#N" before one), and the tag after
//   a poll starts a message;
// - at "#M" or "#P" followed by a listed user's name and ": " (the way our
//   clients start every text), or, for "#P", the name and " " (an action).
//   A list earlier in the same read counts as listed;
// - at "#M" or "#P" right after the ";" that ends a list's name.
// So texts that merely mention a tag stay whole.
struct Message {
    std::string tag; // empty only for bytes that arrive before any tag
    std::string body;
    bool continued = false;

    friend bool operator==(const Message&, const Message&) = default;
};

// Whether a name is listed; with the length of the longest listed name,
// which bounds how far after a tag the search for one goes.
struct ListedNames {
    std::function<bool(std::string_view)> contains;
    size_t longest = 0;
};

// Longer names are not looked for at the start of texts, so that a huge name
// in a list cannot make every "#M" in a read a long search.
inline constexpr size_t kLongestSpeaker = 256;

// The length of the listed name that `text` starts with, followed by ": "
// (or by " " in an action), or 0.
size_t SpeakerLength(std::string_view text, const ListedNames& names, bool action);

class MessageSplitter {
  public:
    // Cuts one read into messages. A "#" at the very end may be the first byte
    // of a tag, so it is held back and put in front of the next read; a text
    // that really ends in "#" shows that byte only when more data comes.
    std::vector<Message> Split(std::string_view chunk, const ListedNames& names = {});

  private:
    std::string held_;
    std::string lastTag_;
};

} // namespace client
