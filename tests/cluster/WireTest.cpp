/*
 * Checks the text formats that nodes depend on: the Redis URL, the entry record and the room
 * message. Valid values are encoded and decoded again and must come back the same, while malformed
 * bytes must be refused with an empty result. No server or node is involved; the functions are
 * called directly.
 */
#include "cluster/Wire.h"
#include "cluster/RedisUrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace test {
namespace {

using cluster::DecodeEntries;
using cluster::DecodeRoomMessage;
using cluster::EncodeEntries;
using cluster::EncodeRoomMessage;
using cluster::EntryRecord;
using cluster::ParseRedisUrl;
using cluster::RoomMessageKind;

// One row of the URL table. For a row that is not valid, host, port and room are fillers and are
// not compared.
struct UrlCase {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
    const char* room;
};

TEST(RedisUrlTest, ParsesHostPortAndRoomOrRefuses) {
    const UrlCase cases[] = {
        {"redis://127.0.0.1:6380/lobby", true, "127.0.0.1", 6380, "lobby"},
        {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, "parlan"},
        {"redis://redis.example.net", true, "redis.example.net", 6379, "parlan"},
        {"redis://localhost/a-b_c.d", true, "localhost", 6379, "a-b_c.d"},
        {"redis://[::1]:7000/r", true, "::1", 7000, "r"},
        {"redis://[::1]/r", true, "::1", 6379, "r"},
        {"redis://h:65535", true, "h", 65535, "parlan"},
        {"http://127.0.0.1:6379", false, "", 0, ""},
        {"redis://", false, "", 0, ""},
        {"redis://:6379", false, "", 0, ""},
        {"redis://h:", false, "", 0, ""},
        {"redis://h:0", false, "", 0, ""},
        {"redis://h:65536", false, "", 0, ""},
        {"redis://h:63a", false, "", 0, ""},
        {"redis://h:+6379", false, "", 0, ""},
        {"redis://h/", false, "", 0, ""},
        {"redis://h/a b", false, "", 0, ""},
        // Braces would move the room's keys to another hash slot.
        {"redis://h/{x}", false, "", 0, ""},
        {"redis://h/a/b", false, "", 0, ""},
        {"redis://user:secret@h:6379", false, "", 0, ""},
        {"redis://h?db=1", false, "", 0, ""},
        {"redis://::1:6379", false, "", 0, ""},
        {"redis://[::1", false, "", 0, ""},
        {"redis://[::1]:", false, "", 0, ""},
        {"redis://[::1]x", false, "", 0, ""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto url = ParseRedisUrl(c.text, &error);
        // ASSERT, because url is dereferenced below. It ends the test at the first wrong row,
        // which the trace names. Rows that leave out the port or room expect 6379 and "parlan".
        ASSERT_EQ(url.has_value(), c.valid) << error;
        if (!c.valid) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->room, c.room);
    }
}

TEST(EntryRecordTest, RoundTripsEveryKindOfEntry) {
    // No entries, one empty entry and two empty entries must stay three different lists. The
    // repeated "anna" shows that decoding neither sorts nor merges.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"", ""},
        {"anna", "Boris", "anna"},
        {"semi;colon", "#U", "\xcf\xf0\xe8\xe2\xe5\xf2", "\xd0\x90\xd0\xbd\xd1\x8f", "\n\r\t"},
    };
    for (const auto& entries : lists) {
        EntryRecord record{42, entries};
        auto decoded = DecodeEntries(EncodeEntries(record));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->version, 42u);
        EXPECT_EQ(decoded->entries, entries);
    }
}

TEST(EntryRecordTest, EncodingCutsAnEntryAtItsZeroByte) {
    // The length 5 keeps the zero byte inside the string. The rest, "cd", must vanish and not turn
    // up as an entry of its own between "ab" and "e".
    EntryRecord record{1, {std::string("ab\0cd", 5), "e"}};
    auto decoded = DecodeEntries(EncodeEntries(record));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries, (std::vector<std::string>{"ab", "e"}));
}

TEST(EntryRecordTest, RefusesWhatNoNodeWrites) {
    // The version is plain decimal digits, at most 19 of them. The 20-digit row is below 2^64,
    // about 1.8e19, so it is refused for its length and not for overflow. Signs, spaces, trailing
    // letters and a missing number are refused too.
    const std::string bad[] = {
        "", std::string("\0a", 2), "-1", "1x", "12345678901234567890", std::string(" 1\0a", 4),
    };
    for (const std::string& bytes : bad)
        EXPECT_FALSE(DecodeEntries(bytes)) << bytes;
    // Nineteen nines is the largest version that can be written, and it still fits in 64 bits
    // unsigned. A record without entries is just its number.
    auto largest = DecodeEntries("9999999999999999999");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->version, 9999999999999999999u);
}

TEST(RoomMessageTest, CarriesKindSenderAndBodyUnchanged) {
    std::string id = cluster::NewNodeId();
    // 13 counts the zero byte, 4 bytes before it and 8 after. A body cut there would come back as
    // "#Mhi".
    std::string body("#Mhi\0there;#N", 13);
    for (auto kind : {RoomMessageKind::Text, RoomMessageKind::Entries, RoomMessageKind::Left}) {
        std::string bytes = EncodeRoomMessage(kind, id, body);
        auto message = DecodeRoomMessage(bytes);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->kind, kind);
        EXPECT_EQ(message->nodeId, id);
        EXPECT_EQ(message->body, body);
    }
}

TEST(RoomMessageTest, RefusesForeignBytes) {
    // A message is one kind letter, 16 lower-case hex digits and then the body. The last row has
    // the full 17 bytes, so it is refused for the zero byte in its id and not for being short.
    const std::string bad[] = {
        "",
        "T",
        "T0123456789abcde",      // id one digit short
        "X0123456789abcdef#Mhi", // unknown kind
        "T0123456789ABCDEF#Mhi", // upper-case id
        "T0123456789abcd;f#Mhi", // not a hex digit
        std::string("T0123456789abcd\0f", 17),
    };
    for (const std::string& bytes : bad)
        EXPECT_FALSE(DecodeRoomMessage(bytes)) << bytes;
}

TEST(NodeIdTest, IdsDifferAndAreWellFormed) {
    std::string a = cluster::NewNodeId();
    std::string b = cluster::NewNodeId();
    EXPECT_NE(a, b);
    // Decoding refuses a malformed id, so a successful round trip shows that the new id has the
    // right form. The empty body is allowed.
    EXPECT_TRUE(DecodeRoomMessage(EncodeRoomMessage(RoomMessageKind::Left, a, {})));
}

} // namespace
} // namespace test
