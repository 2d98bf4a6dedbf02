/*
 * Checks the UTF-8 test and the decoding that depends on it. IsValidUtf8 is tried on sequences at
 * both sides of the limits of the encoding. DecodeForDisplay is then expected to choose once for
 * the whole text: UTF-8 when all of it is valid, otherwise Windows-1251 with one character for
 * each byte. A final loop covers the 64 bytes from 0xC0 up.
 */
#include "relay/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace test {
using namespace relay;

namespace {

using namespace std::string_literals;

struct Utf8Case {
    std::string bytes;
    bool valid;
};

// GoogleTest finds this by the type's namespace and prints the bytes escaped, so a failing row
// stays readable even when it is not valid text.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << testing::PrintToString(c.bytes);
}

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, AcceptsOnlyWellFormedUtf8) {
    EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid);
}

// An overlong form spends more bytes than the value needs: \xC0\xAF carries the bits of 0x2F,
// which fits in one byte, so it must be refused although its bit pattern looks like a two-byte
// character.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    testing::Values(Utf8Case{"", true}, Utf8Case{"plain ascii\0"s, true},
                    Utf8Case{"\xC3\xA9", true},          // é
                    Utf8Case{"Привет", true},            //
                    Utf8Case{"\xEF\xBF\xBF", true},      // U+FFFF
                    Utf8Case{"\xF0\x90\x80\x80", true},  // U+10000
                    Utf8Case{"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
                    Utf8Case{"\xF4\x90\x80\x80", false}, // above U+10FFFF
                    Utf8Case{"\xC0\xAF", false},         // overlong /
                    Utf8Case{"\xC1\xBF", false},         // overlong
                    Utf8Case{"\xE0\x80\xAF", false},     // overlong
                    Utf8Case{"\xF0\x8F\xBF\xBF", false}, // overlong
                    Utf8Case{"\xED\xA0\x80", false},     // surrogate D800
                    Utf8Case{"\xED\xBF\xBF", false},     // surrogate DFFF
                    Utf8Case{"\xED\x9F\xBF", true},      // U+D7FF
                    Utf8Case{"\xE2\x82", false},         // cut short
                    Utf8Case{"a\xE2\x82", false},        // cut at the end
                    Utf8Case{"\x80", false},             // stray continuation
                    Utf8Case{"\xC3\xA9\xA9", false},     // one continuation too many
                    Utf8Case{"\xC3(", false},            // continuation missing
                    Utf8Case{"\xF8\x88\x80\x80\x80", false}, Utf8Case{"\xFF", false},
                    Utf8Case{"\xCF\xF0\xE8\xE2\xE5\xF2", false})); // Привет in 1251

struct DisplayCase {
    std::string bytes;
    // One element per code point, so a character of four UTF-8 bytes is a single element here.
    std::u32string shown;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.bytes);
}

class DisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, ShowsUtf8AsItIsAndAnythingElseAsWindows1251) {
    EXPECT_EQ(DecodeForDisplay(GetParam().bytes), GetParam().shown);
}

// The \xFF after six valid two-byte letters turns all 13 bytes into 13 separate characters:
// \xD0\x9F, one letter in UTF-8, shows as U+0420 and U+045F. Byte \x98 has no character in
// Windows-1251 and shows as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayTest,
    testing::Values(DisplayCase{"", U""}, DisplayCase{"Привет", U"Привет"},
                    DisplayCase{"\xF0\x9F\x98\x80", U"\U0001F600"},
                    DisplayCase{"\xCF\xF0\xE8\xE2\xE5\xF2", U"Привет"},
                    DisplayCase{"a\xE9", U"aй"}, // one bad byte makes the whole text 1251
                    DisplayCase{"Привет\xFF", U"\u0420\u045F\u0421\u0402\u0420\u0451\u0420"
                                              U"\u0406\u0420\u00B5\u0421\u201A\u044F"},
                    DisplayCase{"\x80\x81\x88\x8A\x98\x99\xA0\xA5\xA8\xB4\xB8\xB9\xBF",
                                U"ЂЃ€Љ\uFFFD™\u00A0ҐЁґё№ї"},
                    DisplayCase{"\x82\x84\x85\x91\x92\x93\x94\x96\x97", U"‚„…‘’“”–—"},
                    DisplayCase{"x\0y"s, U"x\0y"s}));

// These letters run without gaps from U+0410 to U+044F, so the offset from 0xC0 gives the letter:
// 0xE9 is 41 places on, U+0439. None of these bytes is valid UTF-8 alone, so each takes the
// Windows-1251 path.
TEST(DisplayTest, Windows1251LettersAreTheCyrillicAlphabet) {
    // The counter is an int because an unsigned char could never pass 0xFF to end the loop.
    for (int byte = 0xC0; byte <= 0xFF; ++byte) {
        std::string bytes(1, static_cast<char>(byte));
        EXPECT_EQ(DecodeForDisplay(bytes), std::u32string(1, U'А' + (byte - 0xC0))) << byte;
    }
}

} // namespace
} // namespace test
