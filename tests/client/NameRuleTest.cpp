// The name rule that the terminal client shares with the page: the table in
// tests/support/name_rule.txt, which the browser test runs through chat.js.
#include "client/Names.h"
#include "relay/ListedName.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace test {
namespace {

struct RuleCase {
    bool accepted;
    std::string name;
};

// Turns a doubled backslash into one and \x with two hex digits into that byte; a backslash before
// anything else stays. The doubled form is tested first, so \\x41 gives the four characters \x41,
// while \x41 gives "A".
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<RuleCase> ReadRule() {
    std::vector<RuleCase> cases;
    std::ifstream file(NAME_RULE_PATH);
    for (std::string line; std::getline(file, line);) {
        // Only a "#" in the first column makes a comment; a name that starts with "#" comes after
        // the tab and is kept.
        if (line.empty() || line[0] == '#')
            continue;
        size_t tab = line.find('\t');
        // Any first field other than "accept" counts as a refusal.
        cases.push_back({line.substr(0, tab) == "accept", Unescape(line.substr(tab + 1))});
    }
    return cases;
}

TEST(NameRuleTest, TheClientTakesExactlyTheNamesTheServerListsUnchanged) {
    const std::vector<RuleCase> cases = ReadRule();
    // A file that cannot be opened gives no rows, and the loop below would then pass without
    // checking anything.
    ASSERT_FALSE(cases.empty()) << NAME_RULE_PATH;
    for (const RuleCase& c : cases) {
        std::string problem = client::NameProblem(c.name);
        EXPECT_EQ(problem.empty(), c.accepted) << testing::PrintToString(c.name) << ": " << problem;
        if (c.accepted) {
            EXPECT_EQ(relay::ListedName(c.name), c.name) << testing::PrintToString(c.name);
        }
    }
}

} // namespace
} // namespace test
