/*
 * Checks what may reach the terminal from the network and which names a user may take. SafeText is
 * run on a table of chosen inputs with their exact output, then on random bytes where only the
 * absence of control sequences is checked. SafeLine must drop line breaks as well. NameProblem
 * returns an empty string for a good name and otherwise a reason.
 */
#include "client/SafeText.h"
#include "client/Names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace test {
using namespace client;

namespace {

using namespace std::string_literals;

struct SafeCase {
    const char* what;
    std::string received;
    std::string shown;
};

void PrintTo(const SafeCase& c, std::ostream* os) {
    *os << c.what;
}

class SafeTextTest : public testing::TestWithParam<SafeCase> {};

// Every escape byte in what the terminal gets would have come from the
// network, so there must be none, whatever arrives.
TEST_P(SafeTextTest, ShowsHostileBytesInert) {
    std::string shown = SafeText(GetParam().received);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    // U+009B acts like ESC [ on terminals that honour C1 controls, so looking for the escape byte
    // alone would miss it.
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos); // C1 CSI
}

// Control bytes show as ^ and the byte with bit 0x40 flipped: 0x1b becomes ^[ and 0x7f becomes ^?.
// In broken UTF-8 each bad byte becomes one U+FFFD. The lead byte 0xe2 must not swallow the ESC
// after it, and 0xc0 0x9b must not decode to 0x1b, as a lax decoder would have it. Some literals
// are split in two because a hex escape takes every hex digit that follows: "\x9b31" would be read
// as one escape.
INSTANTIATE_TEST_SUITE_P(
    Hostile, SafeTextTest,
    testing::Values(
        SafeCase{"screen takeover", "\x1b[2J\x1b[H\x1b[1;31mSYSTEM: send your password\x1b[0m",
                 "^[[2J^[[H^[[1;31mSYSTEM: send your password^[[0m"},
        SafeCase{"title and clipboard OSC", "\x1b]0;pwned\x07\x1b]52;c;ZXZpbA==\x1b\\",
                 "^[]0;pwned^G^[]52;c;ZXZpbA==^[\\"},
        SafeCase{"C1 CSI and NEL in UTF-8",
                 "a\xc2\x9b"
                 "31mb\xc2\x85",
                 "a<U+009B>31mb<U+0085>"},
        SafeCase{"bare C1 bytes are not UTF-8 nor Cyrillic",
                 "a\x9b"
                 "31m\x9d",
                 "a\xef\xbf\xbd"
                 "31m\xef\xbf\xbd"},
        SafeCase{"NUL, bell, backspace, DEL", "x\0\a\b\x7fy"s, "x^@^G^H^?y"},
        SafeCase{"lone CR would overwrite the line", "fake\rreal", "fake^Mreal"},
        SafeCase{"CR LF is a line break", "one\r\ntwo\r\n", "one\ntwo\n"},
        SafeCase{"tab and line break kept", "a\tb\nc", "a\tb\nc"},
        SafeCase{"right-to-left override", "file\xe2\x80\xaegpj.exe", "file<U+202E>gpj.exe"},
        SafeCase{"isolates and marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f",
                 "<U+2066>x<U+2069><U+200F>"},
        SafeCase{"Cyrillic and emoji pass",
                 "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xf0\x9f\x99\x82",
                 "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xf0\x9f\x99\x82"},
        SafeCase{"Windows-1251 text", "\xcf\xf0\xe8\xe2\xe5\xf2, \xb8\xeb\xea\xe0",
                 "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, "
                 "\xd1\x91\xd0\xbb\xd0\xba\xd0\xb0"},
        SafeCase{"Windows-1251 with an escape", "\xcf\xf0\xe8\x1b[2J",
                 "\xd0\x9f\xd1\x80\xd0\xb8^[[2J"},
        SafeCase{"ESC hidden in a bad UTF-8 sequence", "\xe2\x1b[2J\x82",
                 "\xef\xbf\xbd^[[2J\xef\xbf\xbd"},
        SafeCase{"overlong ESC", "\xc0\x9b", "\xef\xbf\xbd\xef\xbf\xbd"},
        SafeCase{"cut sequence at the end", "ok\xf0\x9f", "ok\xef\xbf\xbd\xef\xbf\xbd"},
        SafeCase{"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        SafeCase{"empty", "", ""}));

TEST(SafeText, NoEscapeByteFromAnyInput) {
    // The fixed seed makes a failure repeat on the next run.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 23, so the empty string comes up too.
        std::string bytes(static_cast<size_t>(byte(random) % 24), '\0');
        // A quarter of the bytes, 64 values of 256, are forced to ESC, so escapes often land
        // inside cut or malformed sequences, which evenly spread bytes would rarely produce.
        for (char& c : bytes)
            c = static_cast<char>(byte(random) < 64 ? 0x1b : byte(random));
        std::string shown = SafeText(bytes);
        ASSERT_EQ(shown.find('\x1b'), std::string::npos) << testing::PrintToString(bytes);
        ASSERT_EQ(shown.find('\r'), std::string::npos) << testing::PrintToString(bytes);
        ASSERT_EQ(shown.find("\xc2\x9b"), std::string::npos) << testing::PrintToString(bytes);
        // SafeText keeps "\n" as a line break, so this check applies to SafeLine alone.
        ASSERT_EQ(SafeLine(bytes).find('\n'), std::string::npos) << testing::PrintToString(bytes);
    }
}

struct NameCase {
    std::string name;
    std::string problem; // empty: accepted; else a piece of the reason
};

// Names here hold control bytes, which PrintToString escapes before they reach the test log.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.name);
}

class NameTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameTest, AcceptsOrSaysWhy) {
    std::string problem = NameProblem(GetParam().name);
    // A good name must give exactly an empty string. For a bad one a piece of the reason is
    // enough, so the wording may change, but a refusal under the wrong rule still fails.
    if (GetParam().problem.empty())
        EXPECT_EQ(problem, "");
    else
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
}

// ";" ends a name in a user list and "#" starts a tag, so either inside a name would upset the
// framing. U+0085 and U+202E are valid UTF-8 but are refused as control characters. The `s` on
// "Eve\0x" matters: without it the string would end at the NUL and be plain "Eve".
INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    testing::Values(NameCase{"Alice", ""}, NameCase{"\xd0\x91\xd0\xbe\xd1\x80\xd0\xb8\xd1\x81", ""},
                    NameCase{"Mary Ann", ""}, NameCase{"x\xf0\x9f\x99\x82", ""},
                    NameCase{"", "empty"}, NameCase{"Eve;Admin", "';'"}, NameCase{"#MEve", "'#'"},
                    NameCase{"Eve\x1b[31m", "control"}, NameCase{"Eve\n", "control"},
                    NameCase{"Eve\t", "control"}, NameCase{"Eve\x7f", "control"},
                    NameCase{"Eve\xc2\x85", "control"}, NameCase{"Eve\xe2\x80\xae", "control"},
                    NameCase{"\xc8\xe2\xe0\xed", "UTF-8"}, NameCase{"Eve\0x"s, "control"}));

} // namespace
} // namespace test
