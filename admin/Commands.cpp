/*
 * Turns one parsed request into two texts: the answer for the peer and a line for the journal.
 * RunCommand compares the command word exactly and hands the request to one handler, which reads
 * or changes the room, the bans or both. No state is kept here between calls; the bans and
 * connections live in the objects passed in. Refusals are built by Refused, and names and command
 * text are escaped before they are quoted back.
 */
#include "admin/Commands.h"

#include <ctime>
#include <functional>

namespace admin {

namespace {

constexpr const char* kUsage = "commands: who, kick ADDRESS|NAME, ban ADDRESS[/PREFIX] [DURATION], "
                               "unban ADDRESS[/PREFIX], bans, stats";

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

CommandResult Refused(std::string why, const std::string& what) {
    // The journal line copies why before the next line moves it away.
    std::string journal = what + ": refused: " + why;
    return {Failure(std::move(why)), std::move(journal)};
}

// Closes every connection the test picks; how many went.
std::size_t KickWhere(Room& room, const std::function<bool(const ConnectionInfo&)>& picked) {
    std::size_t kicked = 0;
    // Who() returns a copy of the list, so kicking while walking it does not disturb the loop. A
    // connection that is gone by its turn makes Kick() false and is not counted: three picked, one
    // gone, gives 2.
    for (const ConnectionInfo& connection : room.Who()) {
        if (picked(connection) && room.Kick(connection.id))
            ++kicked;
    }
    return kicked;
}

CommandResult Who(Room& room) {
    Answer answer;
    answer.lines.push_back("address\tkind\tnode\tname\tsince\tqueued");
    std::vector<ConnectionInfo> connections = room.Who();
    for (const ConnectionInfo& c : connections) {
        // A given name is quoted and a missing one is a bare dash, so a client named - still
        // differs. Escape() turns a tab in a name into \x09, which keeps the columns apart.
        std::string name = c.name ? "\"" + Escape(*c.name) + "\"" : "-";
        answer.lines.push_back(c.endpoint + "\t" + c.kind + "\t" + Escape(c.node) + "\t" + name +
                               "\t" + TimeText(c.since) + "\t" + std::to_string(c.queued));
    }
    return {answer, "who: " + Plural(connections.size(), "connection", "connections")};
}

// By address (every connection from it), by "ADDRESS:PORT" as `who` shows
// it, or else by listed name, written as `who` shows it.
CommandResult Kick(const Request& request, Room& room) {
    // The rest of the line, not the split arguments, since a name may hold blanks.
    const std::string& target = request.rest;
    std::string what = "kick " + Escape(target);
    if (target.empty())
        return Refused("usage: kick ADDRESS|NAME", what);
    std::size_t kicked = 0;
    // What parses as an address is not tried as a name, even when no connection comes from it.
    if (std::optional<Address> address = ParseAddress(target)) {
        kicked = KickWhere(room, [&](const ConnectionInfo& c) { return c.address == *address; });
    } else {
        std::string name = target;
        // The length test keeps a lone quote from serving as both ends. Typed as "a\"b", the inner
        // four characters a\"b unescape to a"b.
        if (target.size() >= 2 && target.front() == '"' && target.back() == '"') {
            std::optional<std::string> plain = Unescape(target.substr(1, target.size() - 2));
            if (!plain)
                return Refused("bad escape in the name", what);
            name = *plain;
        }
        // An endpoint is compared as typed, a name after unescaping. Names need not be unique
        // here: all connections that match are closed.
        kicked = KickWhere(room, [&](const ConnectionInfo& c) {
            return c.endpoint == target || (c.name && *c.name == name);
        });
    }
    if (kicked == 0)
        return Refused("no connection matches " + Escape(target), what);
    std::string closed = Plural(kicked, "connection", "connections") + " closed";
    return {{true, {}, {closed}}, what + ": " + closed};
}

CommandResult BanCommand(const Request& request, Room& room, Bans& bans,
                         WallClock::time_point now) {
    std::string what = "ban " + Escape(request.rest);
    if (request.arguments.empty() || request.arguments.size() > 2)
        return Refused("usage: ban ADDRESS[/PREFIX] [DURATION]", what);
    std::string error;
    std::optional<Network> network = ParseNetwork(request.arguments[0], &error);
    if (!network)
        return Refused(error, what);
    Ban ban{*network, std::nullopt};
    if (request.arguments.size() == 2) {
        std::optional<std::chrono::seconds> duration = ParseDuration(request.arguments[1]);
        if (!duration)
            return Refused("bad duration '" + Escape(request.arguments[1]) +
                               "': expected a count and s, m, h, d or w, such as 10m or 2h",
                           what);
        // Whole seconds, as the ban file and the room keep it.
        ban.until = std::chrono::floor<std::chrono::seconds>(now) + *duration;
    }
    // The ban is in force before the closing starts, so a client that reconnects at once is
    // already covered.
    Outcome saved = bans.Add(ban, now);
    std::size_t kicked =
        KickWhere(room, [&](const ConnectionInfo& c) { return network->Contains(c.address); });
    std::string done = "banned " + network->Text() +
                       (ban.until ? " until " + TimeText(*ban.until) : std::string()) + ", " +
                       Plural(kicked, "connection", "connections") + " closed";
    // The ban holds and the connections are closed even so, hence the error text opens with what
    // was done.
    if (!saved.ok) {
        std::string why = done + "; not saved, so it ends with this run: " + saved.error;
        return {Failure(why), what + ": " + why};
    }
    Answer answer{true, {}, {done}};
    if (!bans.Persistent())
        answer.lines.push_back("no ban file: the ban ends when the server stops");
    return {answer, what + ": " + done};
}

CommandResult Unban(const Request& request, Bans& bans, WallClock::time_point now) {
    std::string what = "unban " + Escape(request.rest);
    if (request.arguments.size() != 1)
        return Refused("usage: unban ADDRESS[/PREFIX]", what);
    std::string error;
    std::optional<Network> network = ParseNetwork(request.arguments[0], &error);
    if (!network)
        return Refused(error, what);
    Outcome removed = bans.Remove(*network, now);
    if (!removed.ok)
        return Refused(removed.error, what);
    return {{true, {}, {"unbanned " + network->Text()}}, what + ": done"};
}

CommandResult ListBans(Bans& bans, WallClock::time_point now) {
    Answer answer;
    std::vector<Ban> list = bans.List(now);
    for (const Ban& ban : list)
        answer.lines.push_back(ban.network.Text() + "\t" +
                               (ban.until ? "until " + TimeText(*ban.until) : "permanent"));
    return {answer, "bans: " + Plural(list.size(), "ban", "bans")};
}

CommandResult Stats(Room& room, Bans& bans, WallClock::time_point now) {
    Answer answer;
    for (const Stat& stat : room.Stats())
        answer.lines.push_back(stat.name + "\t" + std::to_string(stat.value));
    // Counted through List(), which drops expired bans first, so they are not in the figure.
    answer.lines.push_back("bans\t" + std::to_string(bans.List(now).size()));
    return {answer, "stats"};
}

} // namespace

CommandResult RunCommand(const Request& request, Room& room, Bans& bans,
                         WallClock::time_point now) {
    const std::string& command = request.command;
    bool listing = command == "who" || command == "bans" || command == "stats";
    if (listing && !request.arguments.empty())
        return Refused(command + " takes no arguments", Escape(command));
    if (command == "who")
        return Who(room);
    if (command == "kick")
        return Kick(request, room);
    if (command == "ban")
        return BanCommand(request, room, bans, now);
    if (command == "unban")
        return Unban(request, bans, now);
    if (command == "bans")
        return ListBans(bans, now);
    if (command == "stats")
        return Stats(room, bans, now);
    return Refused("unknown command '" + Escape(command) + "'; " + kUsage, Escape(command));
}

std::string TimeText(WallClock::time_point time) {
    std::time_t seconds = WallClock::to_time_t(time);
    // The Z in the format is plain text, so the time must be broken down as UTC. With a four-digit
    // year the result is 20 characters and a zero, which fits the buffer.
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace admin
