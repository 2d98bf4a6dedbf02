#pragma once

#include <cstdint>
#include <optional>

namespace serverd {

// Starts the server (on port when given, otherwise on the port of set.ini),
// with the web page on webPort or set.ini's [Web] port when either is given,
// and relays until SIGINT or SIGTERM, then stops it. Returns the exit status.
int RunServer(std::optional<int32_t> port, std::optional<int32_t> webPort);

} // namespace serverd
