/*
 * Checks how ListedName turns a client's answer into an entry for the user list. Separators,
 * control bytes and the hash of an upper-case tag each become one underscore, and the result is
 * cut to 256 bytes without splitting a character of valid UTF-8. The table takes these rules
 * mostly one at a time, and the last test applies them together to a very long answer.
 */
#include "relay/ListedName.h"
#include "relay/Text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test {
using relay::kMaxListedName;
using relay::ListedName;

namespace {

using namespace std::string_literals;

struct NameCase {
    const char* what;
    std::string answer;
    std::string listed;
};

class ListedNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ListedNameTest, ListsWhatNoOtherClientCanMisread) {
    EXPECT_EQ(ListedName(GetParam().answer), GetParam().listed);
}

// "Ж" is two bytes, "€" three: 254 ASCII bytes and one of them end past 256.
const std::string k254(254, 'a');

// A three-byte character after 254 bytes would end at 257, so it goes whole and 254 bytes remain.
// Invalid UTF-8 has no characters to protect and is cut at exactly 256, even between \xC3 and
// \xA9.
INSTANTIATE_TEST_SUITE_P(
    Names, ListedNameTest,
    testing::Values(NameCase{"empty", "", ""}, NameCase{"plain", "Alice", "Alice"},
                    NameCase{"utf8 kept", "Привет", "Привет"},
                    NameCase{"separator", "mallory;admin", "mallory_admin"},
                    NameCase{"list tag", "x#Ufake;", "x_Ufake_"},
                    NameCase{"chat tag", "z#Mcarol: hi", "z_Mcarol: hi"},
                    NameCase{"second chat tag", "#Pq", "_Pq"}, NameCase{"name tag", "a#Nb", "a_Nb"},
                    NameCase{"tag after hash", "##N", "#_N"}, NameCase{"hash alone", "a#", "a#"},
                    NameCase{"lower-case tag", "#m#u#n#p", "#m#u#n#p"},
                    NameCase{"other hash", "#1 #A", "#1 #A"},
                    NameCase{"control bytes", "a\r\nb\tc\x1b[2J\x01\x1f", "a__b_c_[2J__"},
                    NameCase{"delete and high bytes kept", "\x7f\xff", "\x7f\xff"},
                    NameCase{"exactly 256", std::string(256, 'n'), std::string(256, 'n')},
                    NameCase{"257 ascii", std::string(257, 'n'), std::string(256, 'n')},
                    NameCase{"cut before a two-byte char", k254 + "a" + "Ж", k254 + "a"},
                    NameCase{"two-byte char ends at 256", k254 + "Жb", k254 + "Ж"},
                    NameCase{"cut before a three-byte char", k254 + "€", k254},
                    NameCase{"invalid utf8 cut at 256", k254 + "\xC3\xC3\xA9", k254 + "\xC3\xC3"},
                    NameCase{"cut after replacing", std::string(300, ';'), std::string(256, '_')}),
    [](const auto& info) {
        // GoogleTest wants unique names of letters, digits and underscores, so two rows must still
        // differ after this replacement: "257 ascii" becomes "257_ascii".
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(ListedNameLongTest, SixtyFourKiBNameBecomesOneShortValidEntry) {
    std::string answer;
    // Each round adds six bytes, as the first letter takes two, so the loop ends at 65538.
    while (answer.size() < (64u << 10))
        answer += "Ж;#U\n";
    std::string listed = ListedName(answer);
    EXPECT_LE(listed.size(), kMaxListedName);
    // A UTF-8 character has at most four bytes, so stepping back to its start gives up three at
    // most.
    EXPECT_GE(listed.size(), kMaxListedName - 3);
    EXPECT_TRUE(relay::IsValidUtf8(listed));
    EXPECT_EQ(listed.find_first_of(";\n"), std::string::npos);
    EXPECT_EQ(listed.find("#U"), std::string::npos);
}

} // namespace
} // namespace test
