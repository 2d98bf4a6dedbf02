/*
 * Gives Classify whole messages and checks that the first two bytes alone decide the kind, while
 * Body returns what follows them unchanged. Each table row runs as its own test, checking the kind
 * first and the body only for messages that are kept. The rows fix that a tag counts only at the
 * very start and in upper case.
 */
#include "relay/Classify.h"

#include <gtest/gtest.h>

#include <string>

namespace test {
using namespace relay;

namespace {

using namespace std::string_literals;

struct ClassifyCase {
    std::string message;
    MessageKind kind;
    std::string body; // only checked for kept messages
};

void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.message);
}

class ClassifyTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, TagDecidesKindAndBodyIsTheRest) {
    const ClassifyCase& c = GetParam();
    // A wrong kind ends the case here, so Body is not called on a message whose kind is in doubt.
    ASSERT_EQ(Classify(c.message), c.kind);
    if (c.kind != MessageKind::Dropped) {
        EXPECT_EQ(Body(c.message), c.body);
    }
}

// Rows with a zero byte need the s suffix: "#N\0x"s holds four bytes, while a plain literal would
// stop at the zero and repeat the "#N" row.
INSTANTIATE_TEST_SUITE_P(
    Messages, ClassifyTest,
    testing::Values(
        ClassifyCase{"#NAlpha", MessageKind::NameAnswer, "Alpha"},
        ClassifyCase{"#N", MessageKind::NameAnswer, ""},
        ClassifyCase{"#N a;b ", MessageKind::NameAnswer, " a;b "},
        ClassifyCase{"#NAlpha\r\n", MessageKind::NameAnswer, "Alpha\r\n"},
        ClassifyCase{"#NAl#Mhi", MessageKind::NameAnswer, "Al#Mhi"},
        ClassifyCase{"#N\0x"s, MessageKind::NameAnswer, "\0x"s},
        ClassifyCase{"#MHello", MessageKind::ChatText, "Hello"},
        ClassifyCase{"#M", MessageKind::ChatText, ""},
        ClassifyCase{"#Mline\n", MessageKind::ChatText, "line\n"},
        ClassifyCase{"#M#NAlpha", MessageKind::ChatText, "#NAlpha"},
        ClassifyCase{"#Pside", MessageKind::ChatText, "side"},
        ClassifyCase{"#P", MessageKind::ChatText, ""}, ClassifyCase{"#n", MessageKind::Dropped, ""},
        ClassifyCase{"#m", MessageKind::Dropped, ""}, ClassifyCase{"#p", MessageKind::Dropped, ""},
        ClassifyCase{" #M", MessageKind::Dropped, ""},
        ClassifyCase{"\r\n#M", MessageKind::Dropped, ""},
        ClassifyCase{"#U", MessageKind::Dropped, ""},
        ClassifyCase{"#UAlpha;", MessageKind::Dropped, ""},
        ClassifyCase{"N#", MessageKind::Dropped, ""}, ClassifyCase{"#", MessageKind::Dropped, ""},
        ClassifyCase{"N", MessageKind::Dropped, ""}, ClassifyCase{"", MessageKind::Dropped, ""},
        ClassifyCase{"\0N"s, MessageKind::Dropped, ""}));

} // namespace
} // namespace test
