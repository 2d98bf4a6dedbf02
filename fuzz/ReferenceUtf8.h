/*
 * Gives the length of the well-formed UTF-8 sequence at the front of a string, or 0 when there is
 * none, and validates a whole string by stepping over one sequence after another.
 */
#pragma once

#include <cstddef>
#include <string_view>

namespace fuzz {

// Well-formed sequences as the Unicode standard tabulates them.
inline std::size_t ReferenceSequenceLength(std::string_view bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
        return i < bytes.size() && at(i) >= lo && at(i) <= hi;
    };
    // The first byte is read without a size check, so the caller must pass at least one byte.
    unsigned lead = at(0);
    if (lead <= 0x7F)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return in(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F a
        // surrogate.
        unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

inline bool ReferenceIsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t length = ReferenceSequenceLength(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

} // namespace fuzz
