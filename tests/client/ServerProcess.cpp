/*
 * Starts and stops a server process for the tests, and learns its port from the line it writes to
 * its error output.
 */
#include "tests/client/ServerProcess.h"

#include <csignal>
#include <vector>

namespace client::test {

std::unique_ptr<ChildProcess> StartServer(const std::string& path, std::string& port) {
    auto server = std::make_unique<ChildProcess>(std::vector<std::string>{path, "--port", port});
    const std::string listening = "listening on 0.0.0.0:";
    if (!server->Started() || !server->WaitForError("\n"))
        return nullptr;
    size_t at = server->Errors().find(listening);
    if (at == std::string::npos)
        return nullptr;
    at += listening.size();
    port = server->Errors().substr(at, server->Errors().find('\n', at) - at);
    return server;
}

bool StopServer(std::unique_ptr<ChildProcess>& server) {
    server->Signal(SIGTERM);
    bool stopped = server->WaitForExit() == 0;
    // Emptied even after a bad end, so a caller that checks the pointer does not stop it twice.
    server.reset();
    return stopped;
}

} // namespace client::test
