// The port text conversion against a model that counts significant digits
// instead of relying on overflow checks.
#include "control/PortText.h"

#include "fuzz/Require.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// Gives -1 for a character that is no digit and also for a digit too large for the base: 'a' is
// 10, which base 10 refuses.
int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Digits running to the end of the text, at most maxDigits of them once the
// leading zeros are gone; their value, which then fits in 64 bits.
std::optional<int64_t> Digits(std::string_view text, int base, std::size_t maxDigits) {
    // This also refuses a prefix or sign with nothing after it, such as "0x" or "-".
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (DigitValue(c, base) < 0)
            return std::nullopt;
    std::size_t first = text.find_first_not_of('0');
    // Text made only of zeros leaves nothing significant and yields 0, however long it is.
    std::string_view significant = first == std::string_view::npos ? "" : text.substr(first);
    if (significant.size() > maxDigits)
        return std::nullopt;
    int64_t value = 0;
    for (char c : significant)
        value = value * base + DigitValue(c, base);
    return value;
}

// Eight digits fill all 32 bits, and the upper half wraps to negative numbers: "FFFFFFFF" gives
// -1.
std::optional<int32_t> ReferenceHex(std::string_view digits) {
    std::optional<int64_t> value = Digits(digits, 16, 8);
    if (!value)
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*value));
}

std::optional<int32_t> ReferenceDecimal(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    std::optional<int64_t> value = Digits(text, 10, 10);
    if (!value)
        return std::nullopt;
    // The sign is applied in 64 bits before the range check, so "-2147483648" is accepted while
    // "2147483648" is not.
    int64_t signedValue = negative ? -*value : *value;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(signedValue);
}

// Skips leading spaces only; a tab or a trailing space fails later as a non-digit. A sign and a
// prefix do not combine: "-0x10" goes to the decimal reader and stops at 'x', and "$-1" fails at
// '-'.
std::optional<int32_t> ReferencePortTextToInt(std::string_view text) {
    std::size_t start = text.find_first_not_of(' ');
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"})
        if (text.substr(0, prefix.size()) == prefix)
            return ReferenceHex(text.substr(prefix.size()));
    return ReferenceDecimal(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<int32_t> got = control::PortTextToInt(text);
    std::optional<int32_t> want = ReferencePortTextToInt(text);
    // Both must agree on whether there is a value before the values are compared, so *want is read
    // only when it exists.
    fuzz::Require(got.has_value() == want.has_value(), "PortTextToInt accepts differently");
    if (got)
        fuzz::Require(*got == *want, "PortTextToInt gives another value");
    return 0;
}
