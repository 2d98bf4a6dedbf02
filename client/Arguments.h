#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace client {

struct Arguments {
    std::string host = "127.0.0.1";
    uint16_t port = protocol::kDefaultPort;
    std::string name;
    bool raw = false;       // lines go out unchanged, no "Name: ", no commands
    bool reconnect = true;  // connect again when the server goes away
    bool timestamps = true; // "[HH:MM] " before texts, joins and leaves
    bool help = false;
    bool version = false;
};

// The command line without the program name. On a bad command line returns
// nothing and says why in `error`.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& args, std::string& error);

// The text of --help.
std::string UsageText();
// The text of --version.
std::string VersionText();

} // namespace client
