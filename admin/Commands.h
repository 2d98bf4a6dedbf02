#pragma once

#include "admin/Bans.h"
#include "admin/Protocol.h"
#include "admin/Room.h"

#include <string>

namespace admin {

// What a command did: the answer for the peer and one line for the journal.
struct CommandResult {
    Answer answer;
    std::string journal;
};

// who | kick ADDRESS|ENDPOINT|NAME | ban ADDRESS[/PREFIX] [DURATION] |
// unban ADDRESS[/PREFIX] | bans | stats. A ban also closes the connections
// it covers.
CommandResult RunCommand(const Request& request, Room& room, Bans& bans,
                         WallClock::time_point now = WallClock::now());

// "2026-12-15T21:04:05Z".
std::string TimeText(WallClock::time_point time);

} // namespace admin
