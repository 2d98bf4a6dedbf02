#include "daemon/History.h"
#include "daemon/Options.h"
#include "daemon/ServerLoop.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    using serverd::Options;
    Options options = serverd::ParseArguments({argv + 1, static_cast<std::size_t>(argc - 1)});
    switch (options.action) {
    case Options::Action::Help:
        std::fputs(serverd::UsageText().c_str(), stdout);
        return 0;
    case Options::Action::Version:
        std::fputs(serverd::VersionText().c_str(), stdout);
        return 0;
    case Options::Action::Invalid:
        std::fprintf(stderr, "parlan-serverd: %s\n%s", options.error.c_str(),
                     serverd::UsageText().c_str());
        return 2;
    case Options::Action::PrintHistory:
        return serverd::PrintHistory(options);
    case Options::Action::Run:
        break;
    }
    // A client or a stdout reader that goes away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    return serverd::RunServer(options);
}
