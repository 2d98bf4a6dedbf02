/*
 * Checks how a typed line longer than 4000 bytes is cut, and how the pieces travel. The first
 * tests call SplitLongLine directly and compare piece lengths in bytes. The last drives a
 * Conversation, where each piece waits until the one before has come back from the server.
 */
#include "client/LongLines.h"
#include "client/Conversation.h"
#include "relay/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {
using namespace client;

namespace {

using Lengths = std::vector<size_t>;

// `count` counts repeats, not bytes: "ё" takes two bytes, so 2500 of them make 5000.
std::string Times(size_t count, std::string_view part) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += part;
    return out;
}

// A blank stays at the end of the piece before the cut. With blanks ending at bytes 3801 and 3902,
// both within 200 of the limit, the later one wins and 500 bytes remain. A blank ending at byte
// 3701 is too far back, so the cut falls at 4000. For "a" and two-byte letters, 1 + 2 * 1999 =
// 3999 fits and one more letter would make 4001.
TEST(SplitLongLineTest, CutsAfterALateBlankOrBetweenCharacters) {
    struct Case {
        const char* what;
        std::string line;
        Lengths lengths;
    } cases[] = {
        {"a line that fits", Times(4000, "a"), {4000}},
        {"one byte too many", Times(4001, "a"), {4000, 1}},
        {"a blank within the last 200 bytes",
         Times(3850, "a") + " " + Times(300, "b"),
         {3851, 300}},
        {"a blank right at the limit", Times(3999, "a") + " " + Times(10, "b"), {4000, 10}},
        {"the last blank of the reach wins",
         Times(3800, "a") + " " + Times(100, "b") + " " + Times(500, "c"),
         {3902, 500}},
        {"a blank too early is no place to cut",
         Times(3700, "a") + " " + Times(400, "b"),
         {4000, 101}},
        {"two-byte letters, cut before the one that would not fit",
         "a" + Times(2500, "ё"),
         {3999, 1002}},
        {"four-byte characters", "ab" + Times(1200, "\xf0\x9f\x99\x82"), {3998, 804}},
        {"bytes that are no UTF-8 are cut where they fall", Times(5000, "\x80"), {4000, 1000}},
        {"pieces go on to the end", Times(9000, "x"), {4000, 4000, 1000}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces = SplitLongLine(c.line);
        Lengths lengths;
        std::string joined;
        for (const std::string& piece : pieces) {
            lengths.push_back(piece.size());
            joined += piece;
            // Pieces need to be valid UTF-8 only if the line was; the row of 0x80 bytes has no
            // character borders to respect.
            if (relay::IsValidUtf8(c.line)) {
                EXPECT_TRUE(relay::IsValidUtf8(piece)) << c.what;
            }
        }
        EXPECT_EQ(lengths, c.lengths) << c.what;
        EXPECT_EQ(joined, c.line) << c.what;
    }
}

TEST(SplitLongLineTest, AnEmptyLineIsOnePiece) {
    EXPECT_EQ(SplitLongLine(""), std::vector<std::string>{""});
}

// Bob types one line of 10,000 bytes: three texts, each "Bob: " and a piece,
// one at a time as the server takes them, and one notice.
TEST(LongTypedLineTest, GoesOutAsSeveralNamedTextsOneAtATime) {
    using namespace std::chrono_literals;
    Conversation chat("Bob", false, false);
    const auto now = Conversation::Clock::now();
    chat.Received("#N", now);
    chat.Received("#UBob;", now);
    chat.Tick(now + 1s);

    std::string line;
    // Each word carries its own offset, so a lost, repeated or swapped piece would show up in
    // `joined`.
    while (line.size() < 10000)
        line += "word" + std::to_string(line.size()) + " ";
    Reaction typed = chat.Typed(line, now + 1s);
    EXPECT_EQ(typed.print, "* the line was longer than 4000 bytes; it goes out as 3 texts\n");

    std::string joined;
    std::string sent = typed.send;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sent.starts_with("#MBob: ")) << i;
        // 7 is the length of "#MBob: "; the limit applies to the piece without this prefix.
        EXPECT_LE(sent.size() - 7, kLongestLine);
        joined += sent.substr(7);
        // Handing the text back plays the server's relay, and the reaction to it carries the next
        // piece. After the third there is none, so `sent` ends empty.
        Reaction relayed = chat.Received(sent, now + 2s);
        EXPECT_EQ(relayed.print.find("* "), std::string::npos) << "told only once";
        sent = relayed.send;
    }
    EXPECT_EQ(sent, "");
    EXPECT_EQ(joined, line);
}

} // namespace
} // namespace test
