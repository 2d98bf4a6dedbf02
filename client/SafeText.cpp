/*
 * Turns untrusted bytes into UTF-8 that a terminal can show. Safe picks one encoding for the whole
 * input, decodes one character at a time and hands each to AppendShown, which writes control and
 * bidi characters in a visible form. SafeText and SafeLine differ only in whether tabs and line
 * breaks are kept.
 */
#include "client/SafeText.h"

#include "relay/Text.h"

#include <cstdio>

namespace client {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsBidiControl(char32_t code) {
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0x200E || code == 0x200F || code == 0x061C;
}

// From 0xC0 up each Windows-1251 byte is a letter; the cases pick out letters below that.
bool IsCp1251Letter(unsigned char byte) {
    switch (byte) {
    case 0xA1:
    case 0xA2:
    case 0xA5:
    case 0xA8:
    case 0xAA:
    case 0xAF:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB8:
    case 0xBA:
    case 0xBF:
        return true;
    default:
        return byte >= 0xC0;
    }
}

// Text that is not UTF-8 is taken for Windows-1251 when at least three in
// four of its high bytes are Cyrillic letters there and none is unassigned.
// Russian text passes; broken UTF-8, whose continuation bytes are no letters
// there, and random binary rarely do.
bool LooksLikeCp1251(std::string_view bytes) {
    size_t high = 0, letters = 0;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            continue;
        if (byte == 0x98)
            return false;
        ++high;
        letters += IsCp1251Letter(byte);
    }
    // Three in four, without fractions: 3 letters among 4 high bytes give 12 >= 12 and pass, 2
    // among 3 give 8 >= 9 and fail. Pure ASCII has no high bytes and is never taken for
    // Windows-1251.
    return high > 0 && letters * 4 >= high * 3;
}

void AppendShown(std::string& out, char32_t code) {
    if (code < 0x20 || code == 0x7F) {
        out.push_back('^');
        // Flipping bit 0x40 gives the usual caret form: ESC 0x1B becomes '[' (0x5B), DEL 0x7F
        // becomes '?' (0x3F).
        out.push_back(static_cast<char>(code ^ 0x40));
        return;
    }
    if (IsUnsafeCodePoint(code)) {
        char visible[16];
        std::snprintf(visible, sizeof visible, "<U+%04X>", static_cast<unsigned>(code));
        out += visible;
        return;
    }
    AppendUtf8(out, code);
}

} // namespace

bool IsUnsafeCodePoint(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || IsBidiControl(code);
}

// U+00E9 takes two bytes: 0xC0 | 3 is 0xC3, and 0x80 | 0x29 is 0xA9. The range of `code` is not
// checked, so callers must pass a real code point.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

namespace {

std::string Safe(std::string_view bytes, bool keepBreaks) {
    const bool cp1251 = !relay::IsValidUtf8(bytes) && LooksLikeCp1251(bytes);
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t code = kReplacement;
        size_t length = 1;
        if (cp1251) {
            code = relay::DecodeCp1251(static_cast<unsigned char>(bytes[0]));
        } else if (size_t sequence = relay::DecodeUtf8(bytes, code); sequence > 0) {
            length = sequence;
        } else {
            // DecodeUtf8 takes `code` by reference, so it is set again here. `length` is still 1:
            // one bad byte is skipped and decoding resumes at the next.
            code = kReplacement;
        }
        // Done before the CR test, which looks at what follows: "a\r\nb" becomes "a\nb", while a
        // lone CR shows as ^M.
        bytes.remove_prefix(length);
        // CR LF is one line break; the LF that follows is kept.
        if (keepBreaks && code == '\r' && bytes.starts_with('\n'))
            continue;
        if (keepBreaks && (code == '\t' || code == '\n'))
            out.push_back(static_cast<char>(code));
        else
            AppendShown(out, code);
    }
    return out;
}

} // namespace

std::string SafeText(std::string_view bytes) {
    return Safe(bytes, true);
}

std::string SafeLine(std::string_view bytes) {
    return Safe(bytes, false);
}

} // namespace client
