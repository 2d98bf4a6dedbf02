#include "daemon/Options.h"

#include "ParlanVersion.h"
#include "control/Limits.h"

#include <charconv>
#include <string_view>

namespace serverd {

namespace {

constexpr std::string_view kPortOption = "--port";
constexpr std::string_view kMaxQueuedOption = "--max-queued";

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

// Takes the value of an option that needs one, from "--name=value" or from
// the next argument. False when the argument is not this option.
bool TakeValue(std::string_view name, std::span<const char* const> arguments, std::size_t& i,
               std::optional<std::string_view>& value) {
    std::string_view argument = arguments[i];
    if (argument == name) {
        if (i + 1 < arguments.size())
            value = arguments[++i];
        return true;
    }
    if (argument.starts_with(name) && argument.size() > name.size() &&
        argument[name.size()] == '=') {
        value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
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
        if (argument == "--no-flood-limit") {
            options.noFloodLimit = true;
            continue;
        }
        std::optional<std::string_view> value;
        if (TakeValue(kPortOption, arguments, i, value)) {
            if (!value)
                return Refuse("--port needs a value");
            options.port = ParsePort(*value);
            if (!options.port)
                return Refuse("bad port '" + std::string(*value) + "': expected 0 to 65535");
        } else if (TakeValue(kMaxQueuedOption, arguments, i, value)) {
            if (!value)
                return Refuse("--max-queued needs a value");
            options.maxQueued = control::ParseSize(*value);
            if (!options.maxQueued)
                return Refuse("bad size '" + std::string(*value) +
                              "': expected a count of bytes such as 268435456, 256M or 1G");
        } else {
            return Refuse("unknown argument '" + std::string(argument) + "'");
        }
    }
    return options;
}

std::string UsageText() {
    return "Usage: parlan-serverd [--port N] [--max-queued SIZE] [--no-flood-limit]\n"
           "Relays the chat between the clients that connect to it, and prints each\n"
           "chat text on standard output. SIGINT or SIGTERM closes every connection\n"
           "and ends it.\n"
           "\n"
           "  --port N            listen on port N (0 to 65535, 0 lets the system choose)\n"
           "                      instead of the port in set.ini beside the executable\n"
           "                      (1077 when it sets none)\n"
           "  --max-queued SIZE   memory that the output waiting for all clients together\n"
           "                      may take (bytes, or with K, M or G; default 256M, or\n"
           "                      MaxQueued in the [Limits] section of set.ini); past\n"
           "                      it the clients furthest behind are disconnected\n"
           "  --no-flood-limit    read every client as fast as it sends (Flood=0 in\n"
           "                      [Limits]); by default a client sending more than 50\n"
           "                      texts or 256 KiB a second, after a burst of 200 texts\n"
           "                      or 4 MiB, is read no faster than that\n"
           "  --help              show this help and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Each chat text is one line of standard output: bytes below 0x20 other than\n"
           "tab, and 0x7f, are written as \\xHH (two lower-case hex digits), a backslash\n"
           "as \\\\, and every other byte as it is. A text is logged up to its first\n"
           "zero byte. Output never holds up the relay: when standard output or error\n"
           "is not read, up to 1 MiB of each waits, further lines are dropped, and a\n"
           "line \"parlan-serverd: N lines of output lost\" follows once it moves\n"
           "again. An error line that repeats within a second is held back and counted\n"
           "in a line \"... (repeated N times)\".\n";
}

std::string VersionText() {
    return std::string("parlan-serverd (") + version::kProductName + ") " + version::kFileVersion +
           "\n";
}

} // namespace serverd
