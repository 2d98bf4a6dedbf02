/*
 * Turns the command line into an Arguments value, and holds the help and version texts.
 * ParseArguments walks the words once from left to right: switches set a flag, --host and --port
 * go through SplitOption to find their value, and the one word left over is the name. The first
 * bad word ends the parse with a message in error. Checks that need the whole line, such as a
 * missing name, wait until the walk is over.
 */
#include "client/Arguments.h"

#include "ParlanVersion.h"

#include <charconv>

namespace client {
namespace {

// Accepts plain decimal digits from 1 to 65535 and nothing around them: from_chars skips no blanks
// and takes no plus sign, and stop must reach the end, so "+80" and "80x" fail. Reading into an
// unsigned wider than 16 bits lets 65536 be seen and refused rather than wrap to 0.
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
    // Only the first equals sign splits, so "--host=a=b" gives the value "a=b". Without one, find
    // returns npos and substr takes the whole word.
    size_t equals = arg.find('=');
    option = arg.substr(0, equals);
    // "--port=" yields an empty value and "--port" none at all; the caller takes the next word
    // only for the second.
    if (equals != std::string::npos)
        value = arg.substr(equals + 1);
    return option == "--host" || option == "--port";
}

} // namespace

std::optional<Arguments> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    Arguments result;
    // Optional, so that an empty NAME counts as given and a second one is still refused.
    std::optional<std::string> name;
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty word or a lone "-" counts as a name, and after "--" so does a word like
        // "--raw".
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
        // Does not return yet, so a bad word later on the line is still reported as an error.
        if (arg == "-h" || arg == "--help") {
            result.help = true;
            continue;
        }
        if (arg == "--version") {
            result.version = true;
            continue;
        }
        if (arg == "--raw") {
            result.raw = true;
            continue;
        }
        if (arg == "--no-reconnect") {
            result.reconnect = false;
            continue;
        }
        if (arg == "--no-timestamps") {
            result.timestamps = false;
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
            // Moves i past the value so that the loop does not read it as a name. The word is
            // taken as it is, even with a dash: "--host --raw" sets the host to "--raw".
            value = args[++i];
        }
        if (option == "--host") {
            // Catches both "--host=" and an empty next word. An empty port needs no such test, as
            // ParsePort refuses it.
            if (value->empty()) {
                error = "--host needs a value";
                return std::nullopt;
            }
            result.host = *value;
            continue;
        }
        // SplitOption lets two options through and --host is done, so this is --port.
        std::optional<uint16_t> port = ParsePort(*value);
        if (!port) {
            error = "bad port '" + *value + "' (1 to 65535)";
            return std::nullopt;
        }
        result.port = *port;
    }
    // Help and version work without NAME, which is why this comes before the check for it.
    if (result.help || result.version)
        return result;
    if (!name) {
        error = "missing NAME";
        return std::nullopt;
    }
    result.name = *name;
    return result;
}

// The numbers in the text are typed in, not built from the code. A change to
// protocol::kDefaultPort, or to ChatSession's kFirstRetry and kLongestRetry, needs the same change
// here.
std::string UsageText() {
    return R"(Usage: parlan-chat [OPTION]... NAME

Chat through a Tobel Parlan server as NAME.

Each line typed goes out as a chat text that starts with "NAME: ", so that
everybody can tell who spoke. Texts arrive from everybody, yours included,
and show once, when the server relays them, after the time of arrival
("[21:05] "); a sender's name is in bold on a terminal. Texts of the second
kind show after "> ". Joins and leaves show as "* NAME joined" and
"* NAME left"; the list of users shows once on connect. A name listed twice
is two people: the second shows as NAME (2). A text of somebody else's
that names you rings the terminal's bell and shows your name highlighted.

A line longer than 4000 bytes goes out as several texts, each with "NAME: "
in front, cut after a blank within the last 200 bytes of each, or else
between two characters; the client says so once.

On a terminal the input line can be edited and has a history (Up and Down);
Tab completes the names listed now ("NAME: " at the start of the line);
texts that arrive while you type show above it. Received text is shown with
control characters, escape sequences and bidi overrides made visible, so no
text can act on your terminal. Bytes that are not UTF-8 are read as
Windows-1251 when they look like Cyrillic text, otherwise shown as U+FFFD.
When standard input is not a terminal, lines are read as they come.

NAME must be valid UTF-8, not empty, at most 256 bytes, and hold no ";", no
"#N", "#U", "#M" or "#P", and no control character: the server lists a name
only as such, and the web page takes the same names.

Options:
  --host H          server address or host name (default 127.0.0.1)
  --port P          server port, 1 to 65535 (default 1077)
  --raw             send each line unchanged, without "NAME: ", and take no
                    commands (for scripts)
  --no-reconnect    exit when the server goes away instead of connecting again
  --no-timestamps   show texts, joins and leaves without the time
  -h, --help        show this text and exit
  --version         show the version and exit
  --                the next argument is NAME even if it starts with "-"

Commands (a line that starts with "/"):
  /who              list the users connected now
  /me ACTION        send "NAME ACTION" as a text of the second kind ("#P")
  /nick NEW         take the name NEW from now on (it is listed at once)
  /quit             leave (so does Ctrl-D on an empty line)
  /help             list the commands
  //TEXT            send "/TEXT"

The server takes whatever one read brings as one message, so the client
sends one message at a time: the next goes out once the server has relayed
the one before (or listed the name, after a name answer), or after 2 s.

When the server goes away the client says so and connects again, after 1 s,
then waiting twice as long after each failed try, up to 30 s.

Splitting received data: the protocol has no framing, so one read may hold a
piece of a message or several messages. A read that starts with "#M", "#P"
or "#U" starts a message; otherwise it continues the one before. Inside a
read a new message starts only at:
  - "#U" (a user list);
  - "#N" followed by another tag or the end of the read (a name poll; the
    tag after it starts a message);
  - "#M" or "#P" followed by a listed user's name and ": ", or "#P" followed
    by a listed name and " " (an action); a list earlier in the same read
    counts as listed;
  - "#M" or "#P" right after the ";" that ends a name in a list.
A text that merely mentions "#M" or "#P" stays whole; one that holds "#U" is
still cut there. Texts that do not start with a listed name are not split
from what comes before them in the same read, and a message that arrives in
two reads shows as two lines. Polls that arrive together are answered once.

Exit status: 0 when input ends (Ctrl-D) or after /quit, 1 when the server
closes the connection with --no-reconnect or cannot be reached at start,
2 for a bad command line or NAME.
)";
}

// Starts from a std::string so that each + joins strings.
std::string VersionText() {
    return std::string("parlan-chat (") + version::kProductName + ") " + version::kFileVersion +
           "\n";
}

} // namespace client
