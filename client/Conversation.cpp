#include "client/Conversation.h"

#include "client/Commands.h"
#include "client/SafeText.h"

#include <algorithm>
#include <utility>

namespace client {

Conversation::Conversation(std::string name, bool raw, bool styled)
    : name_(std::move(name)), raw_(raw), display_(styled) {}

ListedNames Conversation::Names() const {
    return {[this](std::string_view name) { return name == name_ || roster_.Knows(name); },
            std::max(name_.size(), roster_.LongestName())};
}

Reaction Conversation::Received(std::string_view chunk, Clock::time_point now) {
    Reaction reaction;
    const ListedNames names = Names();
    bool polled = false;
    for (const Message& message : splitter_.Split(chunk, names)) {
        if (message.tag == "#N" && !message.continued) {
            polled = true;
            continue;
        }
        if (message.tag == "#U") {
            listBody_ = message.continued ? listBody_ + message.body : message.body;
            if (std::optional<std::vector<std::string>> list = ParseUserList(listBody_)) {
                for (const RosterChange& change : roster_.Update(std::move(*list), now))
                    reaction.print += display_.Change(change);
            }
            continue;
        }
        reaction.print += display_.Text(message, names);
    }
    // Polls that arrive together are answered once: the server would read
    // several answers that reach it together as one name.
    if (polled)
        reaction.send = "#N" + name_;
    return reaction;
}

Reaction Conversation::Typed(std::string_view line) {
    Command command = ReadTypedLine(line, name_, raw_);
    Reaction reaction;
    switch (command.kind) {
    case Command::Send:
        reaction.send = std::move(command.text);
        break;
    case Command::Who:
        reaction.print = display_.Users(roster_.Shown());
        break;
    case Command::Quit:
        reaction.quit = true;
        break;
    case Command::Help: {
        std::string help = CommandHelp();
        for (size_t begin = 0, end; (end = help.find('\n', begin)) != std::string::npos;
             begin = end + 1)
            reaction.print += display_.Notice(help.substr(begin, end - begin));
        break;
    }
    case Command::Nothing:
        break;
    case Command::Unknown:
        reaction.print = display_.Notice("unknown command " + SafeLine(command.text) +
                                         " (/help lists them; // sends a line starting with /)");
        break;
    case Command::Usage:
        reaction.print = display_.Notice("usage: " + command.text);
        break;
    }
    return reaction;
}

std::string Conversation::Settle(Clock::time_point now) {
    std::string print;
    for (const RosterChange& change : roster_.Settle(now))
        print += display_.Change(change);
    return print;
}

} // namespace client
