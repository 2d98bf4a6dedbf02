/*
 * Walks through a text from left to right and collects the offset and length of each whole-word
 * hit of a name, comparing byte by byte with only ASCII case folded.
 */
#include "client/Mentions.h"

namespace client {
namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsWordByte(char c) {
    return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'z') || c == '_';
}

bool SameAt(std::string_view text, std::size_t at, std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (Lower(text[at + i]) != Lower(name[i]))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> FindMentions(std::string_view text,
                                                              std::string_view name) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // An empty name could match without moving `at` forward, and the loop below would then not
    // end.
    if (name.empty() || name.size() > text.size())
        return found;
    for (std::size_t at = 0; at + name.size() <= text.size();) {
        const std::size_t end = at + name.size();
        if (SameAt(text, at, name) && (at == 0 || !IsWordByte(text[at - 1])) &&
            (end == text.size() || !IsWordByte(text[end]))) {
            found.emplace_back(at, name.size());
            // Going on after the hit keeps results from overlapping: "Al al" gives (0, 2) and (3,
            // 2).
            at = end;
            continue;
        }
        ++at;
    }
    return found;
}

} // namespace client
