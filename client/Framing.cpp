#include "client/Framing.h"

#include "protocol/Protocol.h"

namespace client {
namespace {

bool IsTagLetter(char c) {
    using namespace protocol;
    return c == kNameTag[1] || c == kUserListTag[1] || c == kChatTag[1] || c == kSecondChatTag[1];
}

// Marks where a message starts. Filled from the end because whether a "#N"
// starts one depends on what follows it; a loop, not recursion, so a long run
// of "#N#N..." cannot exhaust the stack.
std::vector<bool> TagStarts(std::string_view data) {
    std::vector<bool> starts(data.size(), false);
    for (size_t i = data.size(); i-- > 0;) {
        if (data[i] != '#' || i + 1 >= data.size() || !IsTagLetter(data[i + 1]))
            continue;
        if (data[i + 1] != protocol::kNameTag[1]) {
            starts[i] = true;
            continue;
        }
        size_t after = i + 2;
        starts[i] = after == data.size() || starts[after];
    }
    return starts;
}

} // namespace

std::vector<Message> MessageSplitter::Split(std::string_view chunk) {
    std::string data = std::move(held_);
    held_.clear();
    data.append(chunk);
    if (!data.empty() && data.back() == '#') {
        held_.push_back('#');
        data.pop_back();
    }

    std::vector<Message> messages;
    std::vector<bool> starts = TagStarts(data);
    size_t begin = 0;
    while (begin < data.size() && !starts[begin])
        ++begin;
    if (begin > 0)
        messages.push_back({lastTag_, data.substr(0, begin), true});

    while (begin < data.size()) {
        size_t end = begin + 2;
        while (end < data.size() && !starts[end])
            ++end;
        lastTag_ = data.substr(begin, 2);
        messages.push_back({lastTag_, data.substr(begin + 2, end - begin - 2), false});
        begin = end;
    }
    return messages;
}

} // namespace client
