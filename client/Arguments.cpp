#include "client/Arguments.h"

#include <charconv>

namespace client {
namespace {

std::optional<uint16_t> ParsePort(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Splits "--host=H" into option and value; "--host" leaves the value empty.
bool SplitOption(const std::string& arg, std::string& option, std::optional<std::string>& value) {
    size_t equals = arg.find('=');
    option = arg.substr(0, equals);
    if (equals != std::string::npos)
        value = arg.substr(equals + 1);
    return option == "--host" || option == "--port";
}

} // namespace

std::optional<Arguments> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    Arguments result;
    std::optional<std::string> name;
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            if (name) {
                error = "unexpected argument '" + arg + "'";
                return std::nullopt;
            }
            name = arg;
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            result.help = true;
            continue;
        }
        std::string option;
        std::optional<std::string> value;
        if (!SplitOption(arg, option, value)) {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                error = option + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (option == "--host") {
            if (value->empty()) {
                error = "--host needs a value";
                return std::nullopt;
            }
            result.host = *value;
            continue;
        }
        std::optional<uint16_t> port = ParsePort(*value);
        if (!port) {
            error = "bad port '" + *value + "' (1 to 65535)";
            return std::nullopt;
        }
        result.port = *port;
    }
    if (result.help)
        return result;
    if (!name) {
        error = "missing NAME";
        return std::nullopt;
    }
    result.name = *name;
    return result;
}

std::string UsageText() {
    return R"(Usage: parlan-chat [--host H] [--port P] NAME

Chat through a Tobel Parlan server as NAME. Each line typed is sent as one chat
text; texts from everybody, yours included, are printed as they arrive, "#P"
texts after "> ". The list of connected users is printed as "* users: ..."
each time the server sends it.

Options:
  --host H    server address or host name (default 127.0.0.1)
  --port P    server port, 1 to 65535 (default 1077)
  -h, --help  show this text
  --          the next argument is NAME even if it starts with "-"

The protocol has no framing: a read from the server is cut where "#N", "#U",
"#M" or "#P" occurs. A chat text that itself contains one of these is shown
cut in two at that point (and a "#N" at its very end may be taken for a name
poll), and a message that arrives in two pieces is shown as two lines.

Exit status: 0 when input ends (Ctrl-D), 1 when the server closes the
connection or cannot be reached, 2 for a bad command line.
)";
}

} // namespace client
