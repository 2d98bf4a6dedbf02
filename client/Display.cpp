/*
 * Builds finished terminal lines from chat texts, roster changes and notices. Remote bytes are
 * cleaned first and the client's own escape sequences are put around the result, because cleaning
 * afterwards would hit the styling too. The methods only return strings; the Look given at
 * construction decides on styling, bell and time stamps.
 */
#include "client/Display.h"

#include "protocol/Protocol.h"

#include "client/Mentions.h"
#include "client/SafeText.h"

#include <ctime>

namespace client {
namespace {

// Each closing sequence undoes just its own attribute: 22 ends bold, 39 the foreground colour, 27
// reverse. A full reset would end other styling as well.
constexpr std::string_view kBold = "\x1b[1m", kNormal = "\x1b[22m";
constexpr std::string_view kNoticeColour = "\x1b[33m", kDefaultColour = "\x1b[39m";
constexpr std::string_view kReverse = "\x1b[7m", kNoReverse = "\x1b[27m";
constexpr std::string_view kBell = "\a";

// One line break at the end, and two blanks before each further line, so a
// text cannot start a line that looks like the client's own.
std::string Lines(std::string text) {
    // Drops the text's own last break, so that it is not doubled: "a\nb\n" becomes "a\n  b\n".
    if (text.ends_with('\n'))
        text.pop_back();
    std::string out;
    out.reserve(text.size() + 1);
    for (char c : text) {
        out.push_back(c);
        if (c == '\n')
            out += "  ";
    }
    out.push_back('\n');
    return out;
}

} // namespace

std::string Display::Text(const Message& message, const ListedNames& names,
                          std::string_view me) const {
    const bool action = message.tag == protocol::kSecondChatTag;
    std::string_view body = message.body;
    std::string shown = action && !message.continued ? "> " : "";
    // A continued piece starts in the middle of a text, so a name at its front is not the speaker.
    // Zero means no listed name was found, and the body is shown whole.
    size_t name = message.continued ? 0 : SpeakerLength(body, names, action);
    const bool ours = name > 0 && body.substr(0, name) == me;
    if (name > 0) {
        shown += Name(body.substr(0, name));
        body.remove_prefix(name);
    }
    // The body has lost its speaker's name by now, so only what was said can count as a mention.
    const bool mentioned = !ours && !FindMentions(body, me).empty();
    std::string text = SafeText(body);
    if (mentioned)
        text = Highlighted(std::move(text), me);
    std::string line = Stamp() + Lines(shown + text);
    return mentioned && look_.bell ? std::string(kBell) + line : line;
}

// Found again in the safe text, where a name that passed NameProblem shows as
// itself. Only the look depends on it: the bell went by the received bytes.
std::string Display::Highlighted(std::string shown, std::string_view me) const {
    if (!look_.styled)
        return shown;
    // The offsets refer to the unchanged `shown`, so the result grows in a second string. In "hi
    // Bob!" a match at 3 of length 3 copies "hi ", then the wrapped "Bob", and the last append
    // adds "!". Matches must come in ascending order without overlap, or `at - from` wraps around.
    std::string out;
    size_t from = 0;
    for (auto [at, length] : FindMentions(shown, me)) {
        out.append(shown, from, at - from);
        out += kReverse;
        out.append(shown, at, length);
        out += kNoReverse;
        from = at + length;
    }
    out.append(shown, from);
    return out;
}

std::string Display::Name(std::string_view name) const {
    std::string safe = SafeLine(name);
    if (!look_.styled)
        return safe;
    return std::string(kBold) + safe + std::string(kNormal);
}

std::string Display::Stamp() const {
    // Calling an empty std::function throws, so this test has to come first.
    if (!look_.clock)
        return {};
    return "[" + look_.clock() + "] ";
}

std::string Display::Notice(std::string_view text) const {
    if (!look_.styled)
        return "* " + std::string(text) + "\n";
    // The colour ends before the line break, so it cannot spill into the next line.
    return std::string(kNoticeColour) + "* " + std::string(text) + std::string(kDefaultColour) +
           "\n";
}

std::string Display::Users(const std::vector<std::string>& names) const {
    std::string line = "users:";
    const char* separator = " ";
    for (const std::string& name : names) {
        line += separator;
        line += name.empty() ? "(empty name)" : SafeLine(name);
        separator = ", ";
    }
    return Notice(line);
}

std::string Display::Change(const RosterChange& change) const {
    // A whole list is shown without a time; joins and leaves get one stamped line per name.
    if (change.kind == RosterChange::Listed)
        return Users(change.names);
    std::string lines;
    for (const std::string& name : change.names) {
        std::string shown = name.empty() ? "(empty name)" : SafeLine(name);
        lines +=
            Stamp() + Notice(shown + (change.kind == RosterChange::Joined ? " joined" : " left"));
    }
    return lines;
}

std::string LocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // "21:05" and its terminator take 6 of the 8 bytes. When strftime returns 0 the buffer's
    // content is unspecified, so the placeholder is returned instead.
    char text[8] = {};
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof text, "%H:%M", &local) == 0)
        return "--:--";
    return text;
}

} // namespace client
