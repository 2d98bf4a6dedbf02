// Message classification against the tag table, the user list order's
// properties, and the display decoding against a plain UTF-8 model.
#include "relay/Classify.h"
#include "relay/Collation.h"
#include "relay/Text.h"

#include "fuzz/ReferenceProtocol.h"
#include "fuzz/ReferenceUtf8.h"
#include "fuzz/Require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzz::ReferenceIsValidUtf8;
using fuzz::Require;

// Reduces a comparison result to -1, 0 or 1, so that two comparisons can be matched by direction
// whatever the size of their results.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

// Does not reject surrogates or values above 0x10FFFF itself; CheckDecoding rules them out before
// it calls this.
std::string EncodeUtf8(std::u32string_view codes) {
    std::string bytes;
    for (char32_t code : codes) {
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            // U+0416 gives D0 96: 0x416 >> 6 is 0x10, and the low six bits are 0x16.
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

bool IsAscii(std::string_view bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// Works on bytes without a locale, so the bytes of multi-byte characters stay as they are.
std::string AsciiLower(std::string_view bytes) {
    std::string lower(bytes);
    for (char& byte : lower)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    return lower;
}

std::string AsciiUpper(std::string_view bytes) {
    std::string upper(bytes);
    for (char& byte : upper)
        if (byte >= 'a' && byte <= 'z')
            byte = static_cast<char>(byte - 'a' + 'A');
    return upper;
}

void CheckClassify(std::string_view message) {
    relay::MessageKind kind = relay::Classify(message);
    Require(kind == fuzz::ReferenceKind(message), "Classify differs from the tag table");
    // A kind other than Dropped has by now matched the reference, which needs two bytes, so
    // substr(2) cannot throw; a bare "#N" has an empty body.
    if (kind != relay::MessageKind::Dropped)
        Require(relay::Body(message) == message.substr(2), "Body is not the bytes after the tag");
}

void CheckDecoding(std::string_view bytes) {
    bool valid = relay::IsValidUtf8(bytes);
    Require(valid == ReferenceIsValidUtf8(bytes), "IsValidUtf8 differs from the model");
    std::u32string shown = relay::DecodeForDisplay(bytes);
    for (char32_t code : shown)
        Require(code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF), "decoded a non-character");
    if (valid) {
        // Encoding the result again must give the input bytes, so a lost, added or replaced
        // character shows up here.
        Require(EncodeUtf8(shown) == bytes, "valid UTF-8 does not decode to its own code points");
        return;
    }
    // Windows-1251: one code point per byte, ASCII as itself.
    Require(shown.size() == bytes.size(), "single-byte decoding changed the length");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        // Checked in both directions: a byte from 0x80 up must not turn into an ASCII code point
        // either.
        Require((byte < 0x80) == (shown[i] < 0x80), "single-byte decoding moved ASCII");
        if (byte < 0x80)
            Require(shown[i] == byte, "ASCII byte decoded to another code point");
    }
}

void CheckOrder(std::string_view a, std::string_view b, std::string_view c) {
    int ab = Sign(relay::CompareNames(a, b));
    int bc = Sign(relay::CompareNames(b, c));
    int ac = Sign(relay::CompareNames(a, c));
    Require(relay::CompareNames(a, a) == 0, "a name differs from itself");
    Require(ab == -Sign(relay::CompareNames(b, a)), "CompareNames is not antisymmetric");
    // Covers chains that do not descend: two equal pairs must give an equal outer pair, and one
    // strict step makes it strict. With ab 0 and bc -1, ac must be -1.
    if (ab <= 0 && bc <= 0)
        Require(ac == ((ab == 0 && bc == 0) ? 0 : -1), "CompareNames is not transitive");
    // Changing the case of ASCII letters never changes validity or order.
    Require(relay::CompareNames(a, AsciiUpper(a)) == 0, "ASCII case changes the order");
    if (IsAscii(a) && IsAscii(b)) {
        std::string x = AsciiLower(a);
        std::string y = AsciiLower(b);
        // Folding to lower case is part of the rule: '_' (0x5F) lies between 'Z' and 'a', so it
        // sorts before letters here but would sort after them in upper case.
        Require(ab == Sign(x.compare(y)), "ASCII names out of case-insensitive byte order");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view whole(reinterpret_cast<const char*>(data), size);
    CheckClassify(whole);
    CheckDecoding(whole);

    // Reads the same bytes again from the start, now as three names. The first two take at most 64
    // bytes each, the third takes what remains, and each may be empty.
    FuzzedDataProvider input(data, size);
    std::string a = input.ConsumeRandomLengthString(64);
    std::string b = input.ConsumeRandomLengthString(64);
    std::string c = input.ConsumeRemainingBytesAsString();
    CheckOrder(a, b, c);
    return 0;
}
