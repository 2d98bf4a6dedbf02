#include "daemon/Options.h"

#include "ParlanVersion.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace serverd {

namespace {

constexpr std::string_view kPortOption = "--port";
constexpr std::string_view kWebOption = "--web";

std::optional<int32_t> ParsePort(std::string_view text) {
    int32_t port = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, port);
    if (text.empty() || error != std::errc() || stop != end || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

Options Refuse(std::string error) {
    Options options;
    options.action = Options::Action::Invalid;
    options.error = std::move(error);
    return options;
}

} // namespace

Options ParseArguments(std::span<const char* const> arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.action = Options::Action::Help;
            return options;
        }
        if (argument == "--version") {
            options.action = Options::Action::Version;
            return options;
        }
        bool matched = false;
        for (auto [name, target] :
             {std::pair{kPortOption, &options.port}, std::pair{kWebOption, &options.webPort}}) {
            std::string_view value;
            if (argument == name) {
                if (i + 1 == arguments.size())
                    return Refuse(std::string(name) + " needs a value");
                value = arguments[++i];
            } else if (argument.starts_with(name) && argument.size() > name.size() &&
                       argument[name.size()] == '=') {
                value = argument.substr(name.size() + 1);
            } else {
                continue;
            }
            std::optional<int32_t> port = ParsePort(value);
            if (!port)
                return Refuse("bad port '" + std::string(value) + "': expected 0 to 65535");
            *target = port;
            matched = true;
            break;
        }
        if (!matched)
            return Refuse("unknown argument '" + std::string(argument) + "'");
    }
    return options;
}

std::string UsageText() {
    return "Usage: parlan-serverd [--port N] [--web N]\n"
           "Relays the chat between the clients that connect to it, and prints each\n"
           "chat text on standard output. SIGINT or SIGTERM closes every connection\n"
           "and ends it.\n"
           "\n"
           "  --port N    listen on port N (0 to 65535, 0 lets the system choose)\n"
           "              instead of the port in set.ini beside the executable\n"
           "              (1077 when it sets none)\n"
           "  --web N     also serve the chat page and its WebSocket on port N\n"
           "              (0 lets the system choose) instead of Port in the\n"
           "              [Web] section of set.ini (no page when it sets none)\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n";
}

std::string VersionText() {
    return std::string("parlan-serverd (") + version::kProductName + ") " + version::kFileVersion +
           "\n";
}

} // namespace serverd
