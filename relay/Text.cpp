/*
 * Decodes bytes for display as either UTF-8 or Windows-1251, chosen once for the whole text.
 * DecodeUtf8 reads one sequence, and its 0 for a malformed one is what IsValidUtf8 stops at;
 * DecodeForDisplay runs that check first and falls back to the byte table.
 */
#include "relay/Text.h"

#include <array>

namespace relay {

namespace {

// Code points of the bytes 0x80-0xFF in Windows-1251; 0x98 is unassigned
// and shows as the replacement character.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::size_t DecodeUtf8(std::string_view bytes, char32_t& out) {
    auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    // Sequence length, smallest code point it may carry, payload bits of the lead.
    std::size_t length = 4;
    char32_t min = 0x10000;
    // Four bytes are assumed until the lead says otherwise; the last branch refuses leads that fit
    // no pattern, such as a stray 0x80 or 0xF8.
    out = lead & 0x07;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        out = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        out = lead & 0x0F;
    } else if ((lead & 0xF8) != 0xF0) {
        return 0;
    }
    // Checked before the loop, which indexes up to length - 1 and would otherwise read past the
    // end of a cut sequence.
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuation(next))
            return 0;
        // E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        out = (out << 6) | (next & 0x3F);
    }
    // C0 80 would give 0, below its minimum of 0x80, and is refused. By then out has been written,
    // so it means something only when the result is not 0.
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF))
        return 0;
    return length;
}

char32_t DecodeCp1251(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    return kCp1251High[byte - 0x80];
}

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t ignored;
        std::size_t length = DecodeUtf8(bytes, ignored);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::u32string DecodeForDisplay(std::string_view bytes) {
    std::u32string text;
    text.reserve(bytes.size());
    // One malformed byte sends the whole text to Windows-1251. The check also keeps the loop below
    // finite: DecodeUtf8 cannot return 0 there, which would remove nothing and repeat forever.
    if (!IsValidUtf8(bytes)) {
        for (char byte : bytes)
            text.push_back(DecodeCp1251(static_cast<unsigned char>(byte)));
        return text;
    }
    while (!bytes.empty()) {
        char32_t code;
        bytes.remove_prefix(DecodeUtf8(bytes, code));
        text.push_back(code);
    }
    return text;
}

} // namespace relay
