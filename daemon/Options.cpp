#include "daemon/Options.h"

#include "ParlanVersion.h"
#include "cluster/RedisUrl.h"

#include <charconv>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace serverd {

namespace {

constexpr std::string_view kPortOption = "--port";
constexpr std::string_view kListenOption = "--listen";
constexpr std::string_view kWebOption = "--web";
constexpr std::string_view kClusterOption = "--cluster";

std::optional<int32_t> ParsePort(std::string_view text) {
    int32_t port = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, port);
    if (text.empty() || error != std::errc() || stop != end || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

// Only numeric addresses: a host name would need a resolver at start.
bool IsNumericAddress(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

Options Refuse(std::string error) {
    Options options;
    options.action = Options::Action::Invalid;
    options.error = std::move(error);
    return options;
}

// "--name VALUE" or "--name=VALUE": the value, nothing when the argument is
// another option, or an error when the value is missing.
struct ValueOption {
    bool matched = false;
    std::optional<std::string_view> value;
};

ValueOption TakeValue(std::string_view name, std::span<const char* const> arguments,
                      std::size_t& i) {
    std::string_view argument = arguments[i];
    if (argument == name) {
        if (i + 1 == arguments.size())
            return {true, std::nullopt};
        return {true, std::string_view(arguments[++i])};
    }
    if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=')
        return {true, argument.substr(name.size() + 1)};
    return {};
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
        if (argument == "--no-chat-log") {
            options.chatLog = false;
            continue;
        }
        if (ValueOption port = TakeValue(kPortOption, arguments, i); port.matched) {
            if (!port.value)
                return Refuse("--port needs a value");
            options.port = ParsePort(*port.value);
            if (!options.port)
                return Refuse("bad port '" + std::string(*port.value) + "': expected 0 to 65535");
            continue;
        }
        if (ValueOption web = TakeValue(kWebOption, arguments, i); web.matched) {
            if (!web.value)
                return Refuse("--web needs a value");
            options.webPort = ParsePort(*web.value);
            if (!options.webPort)
                return Refuse("bad port '" + std::string(*web.value) + "': expected 0 to 65535");
            continue;
        }
        if (ValueOption listen = TakeValue(kListenOption, arguments, i); listen.matched) {
            if (!listen.value)
                return Refuse("--listen needs a value");
            options.listen = std::string(*listen.value);
            if (!IsNumericAddress(options.listen))
                return Refuse("bad address '" + options.listen +
                              "': expected an IPv4 or IPv6 address such as 0.0.0.0 or ::");
            continue;
        }
        if (ValueOption url = TakeValue(kClusterOption, arguments, i); url.matched) {
            if (!url.value)
                return Refuse("--cluster needs a value");
            std::string error;
            if (!cluster::ParseRedisUrl(*url.value, &error))
                return Refuse("bad cluster URL '" + std::string(*url.value) + "': " + error);
            options.cluster = std::string(*url.value);
            continue;
        }
        return Refuse("unknown argument '" + std::string(argument) + "'");
    }
    return options;
}

std::string UsageText() {
    return "Usage: parlan-serverd [--port N] [--listen ADDRESS] [--web N] [--no-chat-log]\n"
           "                      [--cluster redis://HOST:PORT[/ROOM]]\n"
           "Relays the chat between the clients that connect to it, and prints each\n"
           "chat text on standard output. Connects, disconnects and errors go to\n"
           "standard error. SIGINT or SIGTERM closes every connection and ends it;\n"
           "SIGHUP is ignored.\n"
           "\n"
           "  --port N           listen on port N (0 to 65535, 0 lets the system choose)\n"
           "                     instead of the port in set.ini (1077 when it sets none)\n"
           "  --listen ADDRESS   listen on this IPv4 or IPv6 address (default 0.0.0.0,\n"
           "                     every IPv4 address; :: takes IPv4 and IPv6)\n"
           "  --web N            also serve the chat page and its WebSocket on port N\n"
           "                     (0 lets the system choose) instead of Port in the\n"
           "                     [Web] section of set.ini (no page when it sets none)\n"
           "  --no-chat-log      do not print chat texts\n"
           "  --cluster URL      share one room with the other servers that use the same\n"
           "                     Redis and ROOM (default room: parlan), instead of the\n"
           "                     [Cluster] Url of set.ini; without either it serves alone\n"
           "  --help             show this help and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when the server could\n"
           "not start or failed while running, 2 for bad arguments.\n";
}

std::string VersionText() {
    return std::string("parlan-serverd (") + version::kProductName + ") " + version::kFileVersion +
           "\n";
}

} // namespace serverd
