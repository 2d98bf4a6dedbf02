#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test {

// The bytes of a base64 text, up to its padding or the first other byte:
// the history's answers carry texts so.
inline std::string FromBase64(std::string_view text) {
    static constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        std::size_t digit = kDigits.find(c);
        if (digit == std::string_view::npos)
            break;
        group = (group << 6) | static_cast<uint32_t>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xff);
        }
    }
    return bytes;
}

} // namespace test
