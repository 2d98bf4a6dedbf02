/*
 * Reads a signed 32-bit number in decimal or hexadecimal. PortTextToInt drops leading blanks and
 * lets a prefix choose ParseHex, otherwise ParseDecimal; both must use the text up to its end, so
 * a trailing blank makes it no number. The range of ports is not checked here: "70000" and "-1"
 * are returned for the caller to judge.
 */
#include "control/PortText.h"

#include <cstddef>

namespace control {
namespace {

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
    if (IsDecimalDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digits after a hexadecimal prefix, or nullopt when the text has none.
std::optional<std::string_view> HexDigitsAfterPrefix(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X"))
        return text.substr(2);
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return text.substr(1);
    return std::nullopt;
}

std::optional<int32_t> ParseHex(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        // Leading zeros do not count as significant, so "$0000000010" is 16 in spite of its ten
        // digits.
        if (value == 0 && digit == 0)
            continue;
        // Eight digits fill the 32 bits; a ninth would push the first one out.
        if (++significant > 8)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    // The bit pattern read as signed: 80000000..FFFFFFFF are negative.
    return static_cast<int32_t>(value);
}

std::optional<int32_t> ParseDecimal(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // One past INT32_MAX, so that -2147483648 fits while being accumulated.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (char c : text) {
        if (!IsDecimalDigit(c))
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Tested after each digit, so magnitude stays far inside int64_t however long the text is.
        if (magnitude > kLimit)
            return std::nullopt;
    }
    if (negative)
        return static_cast<int32_t>(-magnitude);
    // 2147483648 fits only with a minus sign, and that case has returned above.
    if (magnitude == kLimit)
        return std::nullopt;
    return static_cast<int32_t>(magnitude);
}

} // namespace

std::optional<int32_t> PortTextToInt(std::string_view text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    // After a prefix there is no way back to decimal: "x" alone is no number. "-$10" does not
    // start with a prefix and fails in ParseDecimal at the '$'.
    if (auto digits = HexDigitsAfterPrefix(text))
        return ParseHex(*digits);
    return ParseDecimal(text);
}

} // namespace control
