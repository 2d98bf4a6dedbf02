#include "relay/Collation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {
using namespace relay;

namespace {

using namespace std::string_literals;

int Sign(int value) {
    return (value > 0) - (value < 0);
}

struct OrderCase {
    std::string left;
    std::string right;
    int sign;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.left) << " vs " << testing::PrintToString(c.right);
}

class CompareNamesTest : public testing::TestWithParam<OrderCase> {};

TEST_P(CompareNamesTest, OrdersBothWays) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(Sign(CompareNames(c.left, c.right)), c.sign);
    EXPECT_EQ(Sign(CompareNames(c.right, c.left)), -c.sign);
}

// "\xC0".."\xFF" alone are not UTF-8, so they read as Windows-1251.
INSTANTIATE_TEST_SUITE_P(Names, CompareNamesTest,
                         testing::Values(
                             // Latin, case-insensitive where bytes alone would disagree
                             OrderCase{"alpha", "Beta", -1}, OrderCase{"ALPHA", "alpha", 0},
                             OrderCase{"Al", "alpha", -1}, OrderCase{"", "a", -1},
                             OrderCase{"zed", "Zed", 0},
                             // Cyrillic in UTF-8
                             OrderCase{"борис", "Анна", 1}, OrderCase{"БОРИС", "борис", 0},
                             OrderCase{"Ё", "ё", 0}, OrderCase{"Ї", "ї", 0}, OrderCase{"Ґ", "ґ", 0},
                             OrderCase{"Яна", "ЯНА", 0}, OrderCase{"z", "а", -1},
                             // Cyrillic in Windows-1251, and against the same letters in UTF-8
                             OrderCase{"\xE0", "\xC1", -1},                 // а < Б
                             OrderCase{"\xC1\xEE\xF0\xE8\xF1", "борис", 0}, // Борис
                             OrderCase{"\xA8", "\xB8", 0},                  // Ё ё
                             OrderCase{"\x80", "\x90", 0},                  // Ђ ђ
                             OrderCase{"\x81", "\x83", 0},                  // Ѓ ѓ
                             OrderCase{"\x8A\x8C", "\x9A\x9C", 0},          // Љ Њ
                             OrderCase{"\x8D\x8E\x8F", "\x9D\x9E\x9F", 0},  // Ќ Ћ Џ
                             OrderCase{"\xA1\xA3", "\xA2\xBC", 0},          // Ў Ј
                             OrderCase{"\xA5\xAA", "\xB4\xBA", 0},          // Ґ Є
                             OrderCase{"\xAF\xB2\xBD", "\xBF\xB3\xBE", 0},  // Ї І Ѕ
                             OrderCase{"\xC0", "а", 0},
                             // everything else by code point
                             OrderCase{"_", "a", -1}, OrderCase{"_", "A", -1},
                             OrderCase{"1", "a", -1}, OrderCase{"É", "é", -1},
                             OrderCase{"x\xE2\x82\xAC", "x\xE2\x84\xA2", -1}, // € < ™
                             OrderCase{"\x98", "\xFF", 1},                    // U+FFFD
                             OrderCase{"a\0b"s, "a", 1}));

} // namespace
} // namespace test
