#pragma once

#include <string>
#include <string_view>

namespace relay {

// Names and log lines are zero-terminated texts on the operator's side.
inline std::string_view UpToZero(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

bool IsValidUtf8(std::string_view bytes);
// Decodes the UTF-8 sequence at the start of `bytes` (not empty). Returns its
// length, 0 when it is not well-formed (overlong, surrogate, above U+10FFFF,
// cut or stray byte).
std::size_t DecodeUtf8(std::string_view bytes, char32_t& out);
// The code point of one Windows-1251 byte; U+FFFD for the unassigned 0x98.
char32_t DecodeCp1251(unsigned char byte);
// How bytes are shown to the operator: as UTF-8 when they are valid UTF-8,
// otherwise as Windows-1251. The protocol itself never transcodes.
std::u32string DecodeForDisplay(std::string_view bytes);

} // namespace relay
