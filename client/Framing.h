#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace client {

// One message as the client sees it. The protocol has no framing, so what a
// read holds is cut at the tags "#N", "#U", "#M" and "#P". Two ambiguities stay:
// - a chat text that itself holds one of those tags is cut there, and its tail
//   is taken for a message of that kind;
// - a message that reaches us in two reads comes out as two: the second part
//   is marked `continued` and carries the tag of the message before it.
// The server's name poll is exactly "#N", so "#N" counts as a tag only when a
// tag or the end of the read follows it; that keeps "#Name" in a chat text
// whole.
struct Message {
    std::string tag; // empty only for bytes that arrive before any tag
    std::string body;
    bool continued = false;

    friend bool operator==(const Message&, const Message&) = default;
};

class MessageSplitter {
  public:
    // Cuts one read into messages. A "#" at the very end may be the first byte
    // of a tag, so it is held back and put in front of the next read; a text
    // that really ends in "#" shows that byte only when more data comes.
    std::vector<Message> Split(std::string_view chunk);

  private:
    std::string held_;
    std::string lastTag_;
};

} // namespace client
