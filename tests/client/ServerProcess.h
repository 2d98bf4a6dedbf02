#pragma once

#include "tests/client/ChildProcess.h"

#include <memory>
#include <string>

namespace client::test {

// Starts the headless server at `path` on `port` ("0": one the system picks)
// and waits until it listens; `port` then holds the port it listens on.
// Nothing if it does not start listening.
std::unique_ptr<ChildProcess> StartServer(const std::string& path, std::string& port);

// Stops it as an operator would and says whether it ended well.
bool StopServer(std::unique_ptr<ChildProcess>& server);

} // namespace client::test
