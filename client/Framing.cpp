#include "client/Framing.h"

#include "protocol/Protocol.h"

#include <algorithm>
#include <set>

namespace client {
namespace {

constexpr char kTagStart = protocol::kChatTag[0];
constexpr char kPoll = protocol::kNameTag[1];
constexpr char kList = protocol::kUserListTag[1];
constexpr char kText = protocol::kChatTag[1];
constexpr char kAction = protocol::kSecondChatTag[1];
constexpr char kSeparator = protocol::kUserListSeparator;

bool IsTag(std::string_view data, size_t at) {
    if (at + 1 >= data.size() || data[at] != kTagStart)
        return false;
    char letter = data[at + 1];
    return letter == kPoll || letter == kList || letter == kText || letter == kAction;
}

// Adds the names of the list whose body starts at `at`: every ";"-ended name
// up to the next tag.
void AddListedNames(std::string_view data, size_t at, std::set<std::string, std::less<>>& names,
                    size_t& longest) {
    size_t end = at;
    while (end < data.size() && !IsTag(data, end))
        ++end;
    std::string_view body = data.substr(at, end - at);
    for (size_t semicolon; (semicolon = body.find(kSeparator)) != std::string_view::npos;) {
        longest = std::max(longest, semicolon);
        names.emplace(body.substr(0, semicolon));
        body.remove_prefix(semicolon + 1);
    }
}

// Marks where a message starts. Texts and lists first, front to back, since
// a list names the senders of the texts after it in the same read. Then polls,
// back to front, because whether a "#N" starts a message depends on what
// follows it; loops, not recursion, so a long run of "#N#N..." cannot exhaust
// the stack.
std::vector<bool> MessageStarts(std::string_view data, const ListedNames& names) {
    std::vector<bool> starts(data.size(), false);
    std::set<std::string, std::less<>> listedHere;
    ListedNames listed{[&](std::string_view name) {
                           return listedHere.count(name) > 0 ||
                                  (names.contains && names.contains(name));
                       },
                       names.longest};
    bool inList = false;
    for (size_t i = 0; i < data.size(); ++i) {
        if (!IsTag(data, i) || data[i + 1] == kPoll)
            continue;
        if (data[i + 1] == kList) {
            starts[i] = inList = true;
            AddListedNames(data, i + 2, listedHere, listed.longest);
            continue;
        }
        // Every name in a list ends in ";", so a text may follow one there.
        starts[i] = (inList && data[i - 1] == kSeparator) ||
                    SpeakerLength(data.substr(i + 2), listed, data[i + 1] == kAction) > 0;
        inList = inList && !starts[i];
    }
    for (size_t i = data.size(); i-- > 0;) {
        if (!IsTag(data, i) || data[i + 1] != kPoll)
            continue;
        // A poll is two bytes, so whatever tag follows it starts a message.
        starts[i] =
            i + 2 == data.size() || starts[i + 2] || (IsTag(data, i + 2) && data[i + 3] != kPoll);
        if (starts[i] && i + 2 < data.size())
            starts[i + 2] = true;
    }
    // A read that starts with a text or a list starts a message; a poll still
    // has to be exactly two bytes.
    if (IsTag(data, 0) && data[1] != kPoll)
        starts[0] = true;
    return starts;
}

} // namespace

size_t SpeakerLength(std::string_view text, const ListedNames& names, bool action) {
    if (!names.contains)
        return 0;
    size_t limit = std::min({text.size(), names.longest + 1, kLongestSpeaker + 1});
    for (size_t end = 1; end < limit; ++end) {
        bool colon = text[end] == ':' && end + 1 < text.size() && text[end + 1] == ' ';
        if ((colon || (action && text[end] == ' ')) && names.contains(text.substr(0, end)))
            return end;
    }
    return 0;
}

std::vector<Message> MessageSplitter::Split(std::string_view chunk, const ListedNames& names) {
    std::string data = std::move(held_);
    held_.clear();
    data.append(chunk);
    if (!data.empty() && data.back() == kTagStart) {
        held_.push_back(kTagStart);
        data.pop_back();
    }

    std::vector<Message> messages;
    std::vector<bool> starts = MessageStarts(data, names);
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
