/*
 * Feeds a fresh Display a short run of received messages and compares the text it returns for the
 * last one. Earlier messages in a row are there to leave state behind, such as the first half of a
 * user list or a poll. Each row of the table becomes one test, named in failures by its `what`.
 */
#include "client/Display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

using namespace std::string_literals;

struct RenderCase {
    const char* what;
    std::vector<Message> received;
    std::string shown; // what the last message prints
};

void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.what;
}

class RenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, ShowsMessage) {
    Display display;
    std::string shown;
    // Each Render overwrites `shown`, so output for earlier messages goes unchecked: "Alpha;Be"
    // and then "ta;" must give "* users: Alpha, Beta\n", whatever the first call returned.
    for (const Message& message : GetParam().received)
        shown = display.Render(message);
    EXPECT_EQ(shown, GetParam().shown);
}

// A Message with `true` last continues the one before it. The `s` suffix keeps bytes after a NUL:
// "\xc0\xff\0x;"s holds five bytes, not two.
INSTANTIATE_TEST_SUITE_P(
    Messages, RenderTest,
    testing::Values(
        RenderCase{"user list", {{"#U", "Alpha;Beta;"}}, "* users: Alpha, Beta\n"},
        RenderCase{"one empty name", {{"#U", ";"}}, "* users: \n"},
        RenderCase{"empty name between", {{"#U", "A;;B;"}}, "* users: A, , B\n"},
        RenderCase{"name bytes unchanged", {{"#U", "\xc0\xff\0x;"s}}, "* users: \xc0\xff\0x\n"s},
        RenderCase{"list cut across reads shown whole",
                   {{"#U", "Alpha;Be"}, {"#U", "ta;", true}},
                   "* users: Alpha, Beta\n"},
        RenderCase{
            "a new list replaces the old", {{"#U", "Alpha;"}, {"#U", "Beta;"}}, "* users: Beta\n"},
        RenderCase{"chat text", {{"#M", "hello"}}, "hello\n"},
        RenderCase{"own line break kept, not doubled", {{"#M", "hello\r\n"}}, "hello\r\n"},
        RenderCase{"empty text", {{"#M", ""}}, "\n"},
        RenderCase{"second kind of text", {{"#P", "psst"}}, "> psst\n"},
        RenderCase{"rest of a second-kind text", {{"#P", "ps"}, {"#P", "st", true}}, "> st\n"},
        RenderCase{"poll is not shown", {{"#N", ""}}, ""},
        RenderCase{"bytes after a poll are shown", {{"#N", ""}, {"#N", "ame", true}}, "ame\n"},
        RenderCase{"bytes before any tag are shown", {{"", "junk", true}}, "junk\n"}));

} // namespace
} // namespace client
