#pragma once

#include <string>
#include <string_view>

namespace relay {

// Names and log lines are zero-terminated texts on the operator's side.
inline std::string_view UpToZero(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

bool IsValidUtf8(std::string_view bytes);
// How bytes are shown to the operator: as UTF-8 when they are valid UTF-8,
// otherwise as Windows-1251. The protocol itself never transcodes.
std::u32string DecodeForDisplay(std::string_view bytes);

} // namespace relay
