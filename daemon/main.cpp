#include "daemon/History.h"
#include "daemon/Options.h"
#include "daemon/ServerLoop.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    using serverd::Options;
    Options options = serverd::ParseArguments({argv + 1, static_cast<std::size_t>(argc - 1)});
    if (auto answer = serverd::AnswerWithoutRunning(options)) {
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->status;
    }
    if (options.action == serverd::Options::Action::PrintHistory)
        return serverd::PrintHistory(options);
    // A client or a stdout reader that goes away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    return serverd::RunServer(options);
}
