#pragma once

#include "daemon/Options.h"

namespace serverd {

// Starts the server as the options say (the port and limits of set.ini where
// they do not override them, the web page on the given port or set.ini's [Web]
// port when either is set) and relays until SIGINT or SIGTERM, then stops it.
// Returns the exit status.
int RunServer(const Options& options);

} // namespace serverd
