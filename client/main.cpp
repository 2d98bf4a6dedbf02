#include "client/Arguments.h"
#include "client/ChatSession.h"
#include "client/Connect.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

int Complain(const std::string& text, int status) {
    std::fprintf(stderr, "parlan-chat: %s\n", text.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<client::Arguments> args =
        client::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!args)
        return Complain(error + " (try --help)", 2);
    if (args->help) {
        std::fputs(client::UsageText().c_str(), stdout);
        return 0;
    }
    // A closed output or connection shows up as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    int socket = client::ConnectTo(args->host, args->port, error);
    if (socket < 0)
        return Complain(error, 1);

    client::ChatSession session(socket, args->name, STDIN_FILENO, STDOUT_FILENO);
    switch (session.Run()) {
    case client::SessionEnd::InputClosed:
        return 0;
    case client::SessionEnd::ServerClosed:
        return Complain("the server closed the connection", 1);
    case client::SessionEnd::Failed:
        break;
    }
    return Complain(session.Error(), 1);
}
