#pragma once

#include <string>
#include <string_view>

namespace client {

// What a typed line asks for.
struct Command {
    enum Kind {
        Send,    // send `text`, a whole message with its tag
        Who,     // show the user list
        Quit,    // leave
        Help,    // show the commands
        Nothing, // an empty line
        Unknown, // a "/word" that is no command; `text` is the word
        Usage,   // a command used wrongly; `text` says how to use it
        Nick,    // take the name `text`
    };
    Kind kind;
    std::string text;

    friend bool operator==(const Command&, const Command&) = default;
};

// A typed line as `name` sends it: "#M" + "Name: " + line, "/me action" as
// "#P" + "Name action", "//..." as a text starting with "/". With `raw`
// every line goes out as "#M" + line, unchanged, and nothing is a command.
Command ReadTypedLine(std::string_view line, std::string_view name, bool raw);

// How many bytes of `message`, a Send of ReadTypedLine, come before what was
// typed: the tag and the "Name: " or "Name " in front.
size_t TypedStart(std::string_view message, std::string_view name, bool raw);

// The lines of /help.
std::string CommandHelp();

} // namespace client
