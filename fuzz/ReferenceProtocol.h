#pragma once

#include "relay/Classify.h"

#include "fuzz/ReferenceUtf8.h"

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// What a received message is, written straight from the tag table.
inline relay::MessageKind ReferenceKind(std::string_view text) {
    if (text.size() < 2 || text[0] != '#')
        return relay::MessageKind::Dropped;
    if (text[1] == 'N')
        return relay::MessageKind::NameAnswer;
    if (text[1] == 'M' || text[1] == 'P')
        return relay::MessageKind::ChatText;
    return relay::MessageKind::Dropped;
}

// Names and log entries are held up to their first zero byte.
inline std::string UpToZero(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
}

// A name as the list carries it, byte by byte: a byte below 0x20, a ';',
// or a '#' that starts one of "#N" "#U" "#M" "#P" in the answer becomes
// '_'. Past 256 bytes, UTF-8 keeps the whole characters that fit and any
// other text its first 256 bytes.
inline std::string ReferenceListedName(std::string_view answer) {
    constexpr std::size_t kLongest = 256;
    std::string name;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        char next = i + 1 < answer.size() ? answer[i + 1] : '\0';
        bool tag = answer[i] == '#' && (next == 'N' || next == 'U' || next == 'M' || next == 'P');
        bool control = static_cast<unsigned char>(answer[i]) < 0x20;
        name += control || answer[i] == ';' || tag ? '_' : answer[i];
    }
    if (name.size() <= kLongest)
        return name;
    if (!ReferenceIsValidUtf8(name))
        return name.substr(0, kLongest);
    std::string_view rest = name;
    std::size_t kept = 0;
    while (kept + ReferenceSequenceLength(rest.substr(kept)) <= kLongest)
        kept += ReferenceSequenceLength(rest.substr(kept));
    return name.substr(0, kept);
}

} // namespace fuzz
