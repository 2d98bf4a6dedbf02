#include "relay/Collation.h"

#include "relay/Text.h"

#include <algorithm>

namespace relay {

namespace {

// Lower case for the Latin letters and for the Cyrillic letters that
// Windows-1251 holds; every other code point stands for itself.
char32_t FoldCase(char32_t code) {
    if (code >= U'A' && code <= U'Z')
        return code + (U'a' - U'A');
    if (code >= 0x0400 && code <= 0x040F) // Ѐ-Џ, Ё Ђ Ѓ Є Ѕ І Ї Ј Љ Њ Ћ Ќ Ў Џ among them
        return code + 0x50;
    if (code >= 0x0410 && code <= 0x042F) // А-Я
        return code + 0x20;
    if (code == 0x0490) // Ґ
        return 0x0491;
    return code;
}

} // namespace

int CompareNames(std::string_view a, std::string_view b) {
    std::u32string left = DecodeForDisplay(a);
    std::u32string right = DecodeForDisplay(b);
    std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        char32_t x = FoldCase(left[i]);
        char32_t y = FoldCase(right[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

} // namespace relay
