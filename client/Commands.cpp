/*
 * Sorts a typed line into a Command and, when the line is chat, builds the finished message with
 * its tag and name. The checks run from raw mode over the empty line, the "//" escape and plain
 * text down to the "/" words, and each relies on the earlier ones having returned. TypedStart has
 * to count the same prefixes that are built here, so the two must change together.
 */
#include "client/Commands.h"

#include "protocol/Protocol.h"

namespace client {
namespace {

// "/word rest" into the word and what follows the first blank.
std::string_view CommandWord(std::string_view line, std::string_view& rest) {
    size_t blank = line.find(' ');
    rest = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    return line.substr(0, blank);
}

} // namespace

Command ReadTypedLine(std::string_view line, std::string_view name, bool raw) {
    std::string named = std::string(name) + ": ";
    // Comes before the empty check, so in raw mode an empty line still goes out as a bare tag.
    if (raw)
        return {Command::Send, std::string(protocol::kChatTag) + std::string(line)};
    if (line.empty())
        return {Command::Nothing, {}};
    // Has to precede the test for a single "/", or "//x" would end up as an unknown command.
    if (line.starts_with("//"))
        return {Command::Send,
                std::string(protocol::kChatTag) + named + std::string(line.substr(1))};
    if (!line.starts_with('/'))
        return {Command::Send, std::string(protocol::kChatTag) + named + std::string(line)};

    std::string_view rest;
    std::string_view word = CommandWord(line, rest);
    if (word == "/me") {
        if (rest.find_first_not_of(' ') == std::string_view::npos)
            return {Command::Usage, "/me ACTION, for example: /me waves"};
        return {Command::Send, std::string(protocol::kSecondChatTag) + std::string(name) + " " +
                                   std::string(rest)};
    }
    if (word == "/nick") {
        size_t first = rest.find_first_not_of(' ');
        if (first == std::string_view::npos)
            return {Command::Usage, "/nick NEW, for example: /nick Alice"};
        // For "  Al Bo " the first non-blank is at 2 and the last at 6, so 7 - 2 = 5 characters
        // remain: "Al Bo".
        rest = rest.substr(first, rest.find_last_not_of(' ') + 1 - first);
        return {Command::Nick, std::string(rest)};
    }
    if (word == "/who")
        return {Command::Who, {}};
    if (word == "/quit")
        return {Command::Quit, {}};
    if (word == "/help")
        return {Command::Help, {}};
    return {Command::Unknown, std::string(word)};
}

size_t TypedStart(std::string_view message, std::string_view name, bool raw) {
    const size_t tag = protocol::kChatTag.size();
    if (raw)
        return tag;
    // "#MBob: hi" gives 2 + 3 + 2 = 7, "#PBob waves" gives 2 + 3 + 1 = 6.
    return tag + name.size() + (message.starts_with(protocol::kSecondChatTag) ? 1 : 2);
}

std::string CommandHelp() {
    return "/who          list the users connected now\n"
           "/me ACTION    send \"NAME ACTION\" as a text of the second kind\n"
           "/nick NEW     take the name NEW\n"
           "/quit         leave (so does Ctrl-D)\n"
           "/help         show this\n"
           "//TEXT        send a line that starts with \"/\"\n";
}

} // namespace client
