/*
 * Turns request lines into commands with arguments, and answers into lines of text and back. An
 * answer is a status line, then data lines, then a line with a single dot; EncodeAnswer() writes
 * that form and AnswerReader takes it apart from pieces of any size. Escape() and Unescape() carry
 * arbitrary bytes through such lines, while Printable() makes text fit to show without being
 * reversible.
 */
#include "admin/Protocol.h"

#include <charconv>

namespace admin {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

constexpr char kHex[] = "0123456789abcdef";

// The byte is split into two hex digits, so 0x1b becomes \x1b.
void AppendHex(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// The length of the valid UTF-8 sequence at text[i] that is not a C1
// control, or 0.
std::size_t PrintableSequence(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    uint32_t code = 0;
    // Leads c0 and c1 could only start overlong forms, and those above f4 lie past the last code
    // point. For c3 a9 the lead gives 3, and (3 << 6) | 0x29 is 0xe9, two bytes long.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so its bytes are escaped one by
    // one.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    bool surrogate = code >= 0xd800 && code <= 0xdfff;
    bool c1 = code >= 0x80 && code <= 0x9f;
    if (overlong || surrogate || c1 || code > 0x10ffff)
        return 0;
    return length;
}

} // namespace

std::optional<Request> ParseRequest(std::string_view line, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<Request> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Allows for a peer that ends its line with CR LF.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    for (char c : line) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test as control
        // characters; the cast lets UTF-8 names through.
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return fail("control characters in the request");
    }
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    Request request;
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    request.command = std::string(line.substr(start, end - start));
    if (request.command.empty())
        return fail("empty request");
    while (end < line.size() && IsBlank(line[end]))
        ++end;
    request.rest = std::string(line.substr(end));
    while (!request.rest.empty() && IsBlank(request.rest.back()))
        request.rest.pop_back();
    for (std::size_t i = 0; i < request.rest.size();) {
        if (IsBlank(request.rest[i])) {
            ++i;
            continue;
        }
        std::size_t wordEnd = i;
        while (wordEnd < request.rest.size() && !IsBlank(request.rest[wordEnd]))
            ++wordEnd;
        request.arguments.push_back(request.rest.substr(i, wordEnd - i));
        i = wordEnd;
    }
    return request;
}

Answer Failure(std::string error) {
    return {false, std::move(error), {}};
}

std::string EncodeAnswer(const Answer& answer) {
    std::string out = answer.ok ? "ok\n" : "error " + Escape(answer.error) + "\n";
    for (const std::string& line : answer.lines) {
        // A leading dot is doubled, so a data line "." goes out as ".." and is not taken for the
        // end of the answer. TakeLine() strips it again.
        if (line.starts_with('.'))
            out += '.';
        // The lines are built from escaped parts; a newline would still end one.
        for (char c : line)
            out += c == '\n' ? ' ' : c;
        out += '\n';
    }
    return out + ".\n";
}

// Takes bytes as they arrive and returns false for a bad status line or for anything after the
// closing dot. True can also mean that more is still to come.
bool AnswerReader::Feed(std::string_view bytes) {
    partial_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; !complete_ && (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        if (!TakeLine(std::string_view(partial_).substr(start, end - start)))
            return false;
    }
    // An unfinished line is kept for the next call: after "ok\nba" just "ba" remains. The erase
    // waits until the loop is done because the lines passed on are views into this buffer.
    partial_.erase(0, start);
    return !complete_ || partial_.empty();
}

bool AnswerReader::TakeLine(std::string_view line) {
    // The first line has to be the status; the lines after it are data until the single dot.
    if (!statusSeen_) {
        statusSeen_ = true;
        if (line == "ok")
            return true;
        if (!line.starts_with("error "))
            return false;
        answer_.ok = false;
        answer_.error = std::string(line.substr(6));
        return true;
    }
    if (line == ".") {
        complete_ = true;
        return true;
    }
    if (line.starts_with('.'))
        line.remove_prefix(1);
    answer_.lines.emplace_back(line);
    return true;
}

namespace {

std::string EscapeBytes(std::string_view text, bool quoting) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // Without quoting, backslashes and quotes pass unchanged, so text that is already escaped
        // is not escaped twice.
        if (quoting && (byte == '\\' || byte == '"')) {
            out += '\\';
            out += text[i++];
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += text[i++];
        } else if (std::size_t length = byte >= 0x80 ? PrintableSequence(text, i) : 0) {
            // A valid sequence is copied whole; a length of 0 falls through to the hex form, which
            // takes one byte and tries again at the next.
            out.append(text.substr(i, length));
            i += length;
        } else {
            AppendHex(out, byte);
            ++i;
        }
    }
    return out;
}

} // namespace

std::string Escape(std::string_view text) {
    return EscapeBytes(text, true);
}

std::string Printable(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // Tabs separate the fields of an answer line and stay.
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string_view::npos; start = tab + 1)
        out += EscapeBytes(text.substr(start, tab - start), false) + '\t';
    return out + EscapeBytes(text.substr(start), false);
}

// Undoes Escape(). A backslash must be followed by a backslash, a quote, or x and two hex digits;
// anything else, a trailing backslash included, yields nothing.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size())
            return std::nullopt;
        char next = text[++i];
        if (next == '\\' || next == '"') {
            out += next;
            continue;
        }
        // Here i is at the x, and both digits must still lie within the text. In \x41 the x is at
        // 1 and the size is 4, so 1 + 2 just fits.
        if (next != 'x' || i + 2 >= text.size())
            return std::nullopt;
        unsigned value = 0;
        auto [end, status] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // from_chars() stops at the first character that is not a hex digit, so \x4g ends early
        // and is refused.
        if (status != std::errc() || end != text.data() + i + 3)
            return std::nullopt;
        out += static_cast<char>(value);
        // Skips the two digits; the loop's own step then moves past the last of them.
        i += 2;
    }
    return out;
}

} // namespace admin
