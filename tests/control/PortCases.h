/*
 * Holds the shared table of port texts, with the result each one must give in three places. A row
 * carries the text, its direct conversion, the port read back after the text is placed in an INI
 * file, and the reaction of the port command. Keeping the three in one row shows where they
 * differ: "2000 " is no number when typed, yet reads as 2000 from a file.
 */
#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace test {

// What the port command does with a typed text: the same conversion as the
// settings reader, and only numbers above zero are written.
enum class PortCommand { kStores, kIgnores, kRejects };

// The reader also takes one pair of quotes off the value, but blanks inside them stay. So "'
// 2000'" becomes " 2000", whose leading blank the conversion accepts, while "\"2000 \"" keeps its
// trailing blank and falls back to the default.
struct PortCase {
    // One row holds a NUL, so its length 5 is passed explicitly; a plain literal would end at
    // "20". That literal is split because \0 followed by 00 would be read as a single octal
    // escape.
    std::string text;
    // Hex digits give a 32-bit pattern, so $FFFFFFFF is -1, while decimal 2147483648 is out of
    // range. Leading zeros do not count towards the width.
    std::optional<int32_t> converted;
    // What the reader makes of "Port=<text>": the INI file drops the blanks
    // and tabs around the value before the conversion sees it.
    int32_t read;
    // Follows from converted: nullopt is rejected, zero or less is ignored, and anything above
    // zero is stored, even 65536.
    PortCommand command;
};

constexpr int32_t kDefault = protocol::kDefaultPort;
using enum PortCommand;

// One table for the conversion, the settings reader and the port command.
inline const PortCase kPortCases[] = {
    {"0x7D0", 2000, 2000, kStores},
    {"0X7d0", 2000, 2000, kStores},
    {"$7D0", 2000, 2000, kStores},
    {"x7D0", 2000, 2000, kStores},
    {"X7d0", 2000, 2000, kStores},
    {"+2000", 2000, 2000, kStores},
    {"00002000", 2000, 2000, kStores},
    {"02000", 2000, 2000, kStores},
    {"0", 0, 0, kIgnores},
    {"-5", -5, -5, kIgnores},
    {"  2000", 2000, 2000, kStores},
    {"2147483647", INT32_MAX, INT32_MAX, kStores},
    {"-2147483648", INT32_MIN, INT32_MIN, kIgnores},
    {"2147483648", std::nullopt, kDefault, kRejects},
    {"-2147483649", std::nullopt, kDefault, kRejects},
    {"99999999999999999999", std::nullopt, kDefault, kRejects},
    {"$FFFFFFFF", -1, -1, kIgnores},
    {"$80000000", INT32_MIN, INT32_MIN, kIgnores},
    {"$7FFFFFFF", INT32_MAX, INT32_MAX, kStores},
    {"$100000000", std::nullopt, kDefault, kRejects},
    {"$000000001", 1, 1, kStores},
    {"0x00000000FFFFFFFF", -1, -1, kIgnores},
    {"2000abc", std::nullopt, kDefault, kRejects},
    {"20a0", std::nullopt, kDefault, kRejects},
    {"20 00", std::nullopt, kDefault, kRejects},
    {"abc", std::nullopt, kDefault, kRejects},
    {"-0x10", std::nullopt, kDefault, kRejects},
    {"-$10", std::nullopt, kDefault, kRejects},
    {"-$7D0", std::nullopt, kDefault, kRejects},
    {"+$7D0", std::nullopt, kDefault, kRejects},
    {"$-10", std::nullopt, kDefault, kRejects},
    {"+-5", std::nullopt, kDefault, kRejects},
    {"$", std::nullopt, kDefault, kRejects},
    {"0x", std::nullopt, kDefault, kRejects},
    {"x", std::nullopt, kDefault, kRejects},
    {"$7G0", std::nullopt, kDefault, kRejects},
    {"0b10", std::nullopt, kDefault, kRejects},
    {"+", std::nullopt, kDefault, kRejects},
    {"-", std::nullopt, kDefault, kRejects},
    {"", std::nullopt, kDefault, kRejects},
    {"   ", std::nullopt, kDefault, kRejects},
    {"\t2000", std::nullopt, 2000, kRejects},
    {"20\t00", std::nullopt, kDefault, kRejects},
    {"2000 ", std::nullopt, 2000, kRejects},
    {"\"2000\"", std::nullopt, 2000, kRejects},
    {"' 2000'", std::nullopt, 2000, kRejects},
    {"  \"$7D0\"  ", std::nullopt, 2000, kRejects},
    {"\"2000 \"", std::nullopt, kDefault, kRejects},
    {"\"\t2000\"", std::nullopt, kDefault, kRejects},
    {std::string("20\0"
                 "00",
                 5),
     std::nullopt, kDefault, kRejects},
    {"1077", 1077, 1077, kStores},
    {"0X7D0", 2000, 2000, kStores},
    {"65536", 65536, 65536, kStores},
    {"-1", -1, -1, kIgnores},
    {"-0", 0, 0, kIgnores},
    {"$0", 0, 0, kIgnores},
    {"2000\n", std::nullopt, 2000, kRejects},
    {"１０７７", std::nullopt, kDefault, kRejects},
};

} // namespace test
