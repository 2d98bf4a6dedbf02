/*
 * Escapes a chat text byte by byte, so that it stays on one line of the log.
 */
#include "daemon/LogEscape.h"

namespace serverd {

std::string EscapeLogLine(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped.
        auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            line += "\\\\";
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 0xf];
        } else {
            line += c;
        }
    }
    return line;
}

} // namespace serverd
