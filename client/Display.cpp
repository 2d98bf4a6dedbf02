#include "client/Display.h"

#include "protocol/Protocol.h"

#include "client/SafeText.h"

namespace client {
namespace {

constexpr std::string_view kBold = "\x1b[1m", kNormal = "\x1b[22m";
constexpr std::string_view kNoticeColour = "\x1b[33m", kDefaultColour = "\x1b[39m";

// One line break at the end, and two blanks before each further line, so a
// text cannot start a line that looks like the client's own.
std::string Lines(std::string text) {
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

std::string Display::Text(const Message& message, const ListedNames& names) const {
    const bool action = message.tag == protocol::kSecondChatTag;
    std::string_view body = message.body;
    std::string shown = action && !message.continued ? "> " : "";
    size_t name = message.continued ? 0 : SpeakerLength(body, names, action);
    if (name > 0) {
        shown += Name(body.substr(0, name));
        body.remove_prefix(name);
    }
    return Lines(shown + SafeText(body));
}

std::string Display::Name(std::string_view name) const {
    std::string safe = SafeLine(name);
    if (!styled_)
        return safe;
    return std::string(kBold) + safe + std::string(kNormal);
}

std::string Display::Notice(std::string_view text) const {
    if (!styled_)
        return "* " + std::string(text) + "\n";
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
    if (change.kind == RosterChange::Listed)
        return Users(change.names);
    std::string lines;
    for (const std::string& name : change.names) {
        std::string shown = name.empty() ? "(empty name)" : SafeLine(name);
        lines += Notice(shown + (change.kind == RosterChange::Joined ? " joined" : " left"));
    }
    return lines;
}

} // namespace client
