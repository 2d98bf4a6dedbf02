/*
 * Turns the command line into Options, answers the requests that need no server, and lays the
 * options over the settings read from set.ini. ParseArguments runs first and records either the
 * options or one error; AnswerWithoutRunning then turns help, version or an error into text and an
 * exit status, and gives nothing when there is work to do. ApplyOptions comes last and replaces
 * what was given on the command line. Optional fields carry the difference between an option that
 * was not given and one given as 0.
 */
#include "daemon/Options.h"

#include "ParlanVersion.h"
#include "cluster/RedisUrl.h"
#include "control/LimitSettings.h"
#include "control/StartSettings.h"
#include "history/TimeText.h"

#include <charconv>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace serverd {

namespace {

// The names stand without '=', since TakeValue accepts the value both as the next argument and
// after an equals sign.
constexpr std::string_view kPortOption = "--port";
constexpr std::string_view kListenOption = "--listen";
constexpr std::string_view kMaxQueuedOption = "--max-queued";
constexpr std::string_view kWebOption = "--web";
constexpr std::string_view kClusterOption = "--cluster";
constexpr std::string_view kConnectRateOption = "--connect-rate";
constexpr std::string_view kWebHostOption = "--web-host";
constexpr std::string_view kHistoryOption = "--history";
constexpr std::string_view kControlOption = "--control";
constexpr std::string_view kBanFileOption = "--ban-file";
constexpr std::string_view kSinceOption = "--since";
constexpr std::string_view kWebCertOption = "--web-cert";
constexpr std::string_view kWebKeyOption = "--web-key";
constexpr std::string_view kWebHstsOption = "--web-hsts";
constexpr std::string_view kMetricsOption = "--metrics";

// The whole text must be a decimal number. from_chars skips no spaces and takes no leading plus,
// and it stops early at "80x", which the comparison with end catches. Reading into 32 bits lets
// 70000 parse and then fail the range check, while a number too large for 32 bits sets error. 0 is
// valid and means that the system chooses.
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
    // An in6_addr has 16 bytes, enough for the result of either family. The bytes are thrown away;
    // what counts is whether inet_pton returns 1.
    in6_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Starts from fresh Options, so everything parsed before the bad argument is dropped and the
// caller cannot run with half a command line.
Options Refuse(std::string error) {
    Options options;
    options.action = Options::Action::Invalid;
    options.error = std::move(error);
    return options;
}

// "--name VALUE" or "--name=VALUE": the value, nothing when the argument is
// another option, or an error when the value is missing.
struct ValueOption {
    // Matched without a value means that the option came last and its value is missing. Not
    // matched tells the caller to try the next option.
    bool matched = false;
    std::optional<std::string_view> value;
};

// Moves i only when the value is an argument of its own. With "--port 1077" at index 3, i becomes
// 4 and the caller's loop goes on at 5; with "--port=1077" i stays at 3 and the loop goes on at 4.
ValueOption TakeValue(std::string_view name, std::span<const char* const> arguments,
                      std::size_t& i) {
    std::string_view argument = arguments[i];
    if (argument == name) {
        // Nothing follows the name, so reading the next argument would run past the end of the
        // span.
        if (i + 1 == arguments.size())
            return {true, std::nullopt};
        // The next argument is taken whatever it looks like: "--port --help" makes "--help" the
        // value, which ParsePort then refuses. This is also what lets "--since -1h" work.
        return {true, std::string_view(arguments[++i])};
    }
    // The character after the name must be '=', or "--web" would also match "--web-host=NAME",
    // where that character is '-'. The size test keeps the index inside the text. "--port="
    // matches with an empty value, which differs from a missing one.
    if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=')
        return {true, argument.substr(name.size() + 1)};
    return {};
}

} // namespace

// Arguments are handled from left to right and the first error ends the parse. Help and version
// also return at once, so "--help --port x" shows the help while "--port x --help" is refused.
// When an option is repeated the last value wins, except for --web-host, which collects names.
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
        if (argument == "--no-history") {
            options.noHistory = true;
            continue;
        }
        // Parsing goes on, unlike for help and version, because --since, --history and --cluster
        // may still follow and change what is printed.
        if (argument == "--print-history") {
            options.action = Options::Action::PrintHistory;
            continue;
        }
        if (ValueOption path = TakeValue(kHistoryOption, arguments, i); path.matched) {
            // An empty path is refused like a missing one, so "--history=" is an error and does
            // not quietly stand for some default.
            if (!path.value || path.value->empty())
                return Refuse("--history needs a file");
            options.history = std::string(*path.value);
            continue;
        }
        if (ValueOption since = TakeValue(kSinceOption, arguments, i); since.matched) {
            if (!since.value)
                return Refuse("--since needs a time");
            // A time relative to now, such as -1h, is resolved here against the clock, so
            // options.since holds a fixed moment however long the later steps take.
            options.since = history::ParseTime(*since.value, history::NowMilliseconds());
            if (!options.since)
                return Refuse("bad time '" + std::string(*since.value) +
                              "': expected 2026-12-15T22:15:00Z, 2026-12-15 23:15 (local), "
                              "2026-12-15 or -1h (also s, m, d)");
            continue;
        }
        if (argument == "--no-chat-log") {
            options.chatLog = false;
            continue;
        }
        if (ValueOption port = TakeValue(kPortOption, arguments, i); port.matched) {
            if (!port.value)
                return Refuse("--port needs a value");
            // Stored first and tested after: a failed parse leaves the optional empty, and Refuse
            // then drops these options as a whole. The test asks for presence, not for a nonzero
            // port, so "--port 0" passes.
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
            // Checked after it is stored so that the message can quote it; on failure the stored
            // address goes with the rest of the options.
            if (!IsNumericAddress(options.listen))
                return Refuse("bad address '" + options.listen +
                              "': expected an IPv4 or IPv6 address such as 0.0.0.0 or ::");
            continue;
        }
        if (ValueOption size = TakeValue(kMaxQueuedOption, arguments, i); size.matched) {
            if (!size.value)
                return Refuse("--max-queued needs a value");
            options.maxQueued = control::ParseSize(*size.value);
            if (!options.maxQueued)
                return Refuse("bad size '" + std::string(*size.value) +
                              "': expected a count of bytes such as 268435456, 256M or 1G");
            continue;
        }
        if (ValueOption rate = TakeValue(kConnectRateOption, arguments, i); rate.matched) {
            if (!rate.value)
                return Refuse("--connect-rate needs a value");
            options.connectRate = control::ParseConnectRate(*rate.value);
            // Refuses unreadable text, not zero: "--connect-rate 0" gives an optional that holds
            // 0, which stands for no limit.
            if (!options.connectRate)
                return Refuse("bad rate '" + std::string(*rate.value) +
                              "': expected connects a second such as 20, or 0 for no limit");
            continue;
        }
        if (ValueOption host = TakeValue(kWebHostOption, arguments, i); host.matched) {
            if (!host.value)
                return Refuse("--web-host needs a value");
            // ParseHostName also lower-cases the name, which puts it in the same form as the names
            // that set.ini supplies.
            std::optional<std::string> name = control::ParseHostName(*host.value);
            if (!name)
                return Refuse("bad host name '" + std::string(*host.value) +
                              "': expected letters, digits, '-', '_' and '.'");
            options.webHosts.push_back(std::move(*name));
            continue;
        }
        if (ValueOption url = TakeValue(kClusterOption, arguments, i); url.matched) {
            if (!url.value)
                return Refuse("--cluster needs a value");
            std::string error;
            // Parsed here just to refuse a bad URL at start with its reason. The result is dropped
            // and the text is kept; code that needs the parts, such as the history printing,
            // parses it again.
            if (!cluster::ParseRedisUrl(*url.value, &error))
                return Refuse("bad cluster URL '" + std::string(*url.value) + "': " + error);
            options.cluster = std::string(*url.value);
            continue;
        }
        if (ValueOption path = TakeValue(kControlOption, arguments, i); path.matched) {
            if (!path.value || path.value->empty())
                return Refuse("--control needs a path");
            // Only checked for being present. The socket is made later, in Moderation::Open, so a
            // path that cannot be used is reported there and not as a bad argument.
            options.control = std::string(*path.value);
            continue;
        }
        if (ValueOption path = TakeValue(kBanFileOption, arguments, i); path.matched) {
            if (!path.value || path.value->empty())
                return Refuse("--ban-file needs a path");
            options.banFile = std::string(*path.value);
            continue;
        }
        // The page over TLS.
        if (ValueOption path = TakeValue(kWebCertOption, arguments, i); path.matched) {
            if (!path.value || path.value->empty())
                return Refuse("--web-cert needs a file");
            // The name is kept as given; whether the file can be used turns out when the page
            // opens.
            options.webCert = std::string(*path.value);
            continue;
        }
        if (ValueOption path = TakeValue(kWebKeyOption, arguments, i); path.matched) {
            if (!path.value || path.value->empty())
                return Refuse("--web-key needs a file");
            options.webKey = std::string(*path.value);
            continue;
        }
        if (ValueOption seconds = TakeValue(kWebHstsOption, arguments, i); seconds.matched) {
            if (!seconds.value)
                return Refuse("--web-hsts needs a value");
            options.webHsts = control::ParseHstsSeconds(*seconds.value);
            // The range ends at 2^31 - 1, which is 2147483647. A year is 365 * 86400 = 31536000
            // seconds. 0 is a proper value that switches the header off, so it passes this test.
            if (!options.webHsts)
                return Refuse("bad seconds '" + std::string(*seconds.value) +
                              "': expected 0 (none) to 2147483647, such as 31536000 for a year");
            continue;
        }
        if (ValueOption endpoint = TakeValue(kMetricsOption, arguments, i); endpoint.matched) {
            if (!endpoint.value)
                return Refuse("--metrics needs ADDRESS:PORT");
            options.metrics = control::ParseEndpoint(*endpoint.value);
            if (!options.metrics)
                return Refuse("bad metrics address '" + std::string(*endpoint.value) +
                              "': expected ADDRESS:PORT such as 127.0.0.1:9177 or [::1]:9177");
            continue;
        }
        // Reached when no branch above took the argument. Switches are compared whole, so
        // "--no-history=1" ends here, as do "--port5" and a bare word. A new option needs its
        // branch above this line.
        return Refuse("unknown argument '" + std::string(argument) + "'");
    }
    // Checks between options wait for the end of the loop because the order is free: "--since -1h
    // --print-history" is accepted, though the action is still unset when --since is read.
    if (options.since && options.action != Options::Action::PrintHistory)
        return Refuse("--since goes with --print-history");
    // Both switches may be given in either order, so this conflict too can be seen only now.
    // Without the check, printing would find no settings and blame Keep=0 in set.ini.
    if (options.noHistory && options.action == Options::Action::PrintHistory)
        return Refuse("--print-history reads the history that --no-history switches off");
    return options;
}

// The defaults quoted here, such as port 1077, 256M and 20 connects, are plain text and not built
// from the constants in use, so a changed default must be changed here as well. Backslashes are
// doubled for the compiler: \\xHH in the source prints as \xHH.
std::string UsageText() {
    return "Usage: parlan-serverd [--port N] [--listen ADDRESS] [--web N] [--web-host NAME]\n"
           "                      [--no-chat-log] [--max-queued SIZE] [--no-flood-limit]\n"
           "                      [--connect-rate N]\n"
           "                      [--cluster redis://HOST:PORT[/ROOM]]\n"
           "                      [--history FILE | --no-history]\n"
           "                      [--control PATH] [--ban-file PATH]\n"
           "                      [--web-cert FILE --web-key FILE] [--web-hsts SECONDS]\n"
           "                      [--metrics ADDRESS:PORT]\n"
           "       parlan-serverd --print-history [--since TIME] [--history FILE]\n"
           "                      [--cluster redis://HOST:PORT[/ROOM]]\n"
           "Relays the chat between the clients that connect to it, and prints each\n"
           "chat text on standard output. Connects, disconnects and errors go to\n"
           "standard error. SIGINT or SIGTERM closes every connection and ends it;\n"
           "SIGHUP is ignored.\n"
           "\n"
           "  --port N            listen on port N (0 to 65535, 0 lets the system choose)\n"
           "                      instead of the port in set.ini (1077 when it sets none)\n"
           "  --listen ADDRESS    listen on this IPv4 or IPv6 address (default 0.0.0.0,\n"
           "                      every IPv4 address; :: takes IPv4 and IPv6)\n"
           "  --web N             also serve the chat page and its WebSocket on port N\n"
           "                      (0 lets the system choose) instead of Port in the\n"
           "                      [Web] section of set.ini (no page when it sets none)\n"
           "  --web-host NAME     let the page be reached by this name too (repeatable;\n"
           "                      also Hosts in [Web]); IP addresses, localhost and this\n"
           "                      machine's name always work, any other Host gets 403\n"
           "  --no-chat-log       do not print chat texts\n"
           "  --max-queued SIZE   memory that the output waiting for all clients together\n"
           "                      may take (bytes, or with K, M or G; default 256M, or\n"
           "                      MaxQueued in the [Limits] section of set.ini); past\n"
           "                      it the clients furthest behind are disconnected\n"
           "  --no-flood-limit    read every client as fast as it sends (Flood=0 in\n"
           "                      [Limits]); by default a client sending more than 50\n"
           "                      texts or 256 KiB a second, after a burst of 200 texts\n"
           "                      or 4 MiB, is read no faster than that\n"
           "  --connect-rate N    new connections a second from one address, chat and\n"
           "                      web together, after a burst of 100 (default 20, or\n"
           "                      ConnectRate in [Limits]; 0: no limit); a connect past\n"
           "                      it is closed at once\n"
           "  --cluster URL       share one room with the other servers that use the same\n"
           "                      Redis and ROOM (default room: parlan), instead of the\n"
           "                      [Cluster] Url of set.ini; without either it serves alone\n"
           "  --history FILE      keep every chat text in this SQLite file instead of\n"
           "                      File in the [History] section of set.ini (default:\n"
           "                      history.sqlite beside the program, or\n"
           "                      ~/.local/share/parlan-server/history.sqlite when\n"
           "                      installed); Keep (10000 texts) and Days (30) there\n"
           "                      bound it, and Keep=0 switches it off\n"
           "  --no-history        keep no history for this run\n"
           "  --control PATH      take parlan-serverctl's commands (who, kick, ban, unban,\n"
           "                      bans, stats) on a Unix socket at PATH, mode 0660\n"
           "  --ban-file PATH     keep bans in this SQLite file across restarts (without\n"
           "                      it they end with the process)\n"
           "  --web-cert FILE     serve the page and its WebSocket over TLS (https://)\n"
           "  --web-key FILE      with this PEM certificate (chain) and its private key,\n"
           "                      instead of Cert and Key in [Web]; the key must be\n"
           "                      readable by its owner only (chmod 600), else the\n"
           "                      server does not start\n"
           "  --web-hsts SECONDS  over TLS, send Strict-Transport-Security with this\n"
           "                      max-age on every answer (Hsts in [Web]; default 0:\n"
           "                      none)\n"
           "  --metrics ADDRESS:PORT\n"
           "                      serve GET /metrics (Prometheus' text format) there,\n"
           "                      such as 127.0.0.1:9177, instead of Listen in the\n"
           "                      [Metrics] section of set.ini (off when neither says)\n"
           "  --print-history     print the stored texts, oldest first, one line each:\n"
           "                      the local time received, a space, the text escaped\n"
           "                      as on standard output; then exit. In a room\n"
           "                      (--cluster or [Cluster] Url), the room's history\n"
           "                      in Redis\n"
           "  --since TIME        with --print-history, only texts received since TIME:\n"
           "                      2026-12-15T22:15:00Z or +01:00 (ISO 8601), local\n"
           "                      2026-12-15T23:15, 2026-12-15 23:15 or 2026-12-15,\n"
           "                      or back from now: -90s, -30m, -1h, -7d\n"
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
           "in a line \"... (repeated N times)\".\n"
           "\n"
           "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when the server could\n"
           "not start or failed while running, 2 for bad arguments.\n";
}

std::string VersionText() {
    // Starting with a std::string makes each + join text; two string literals cannot be added to
    // each other.
    return std::string("parlan-serverd (") + version::kProductName + ") " + version::kFileVersion +
           "\n";
}

// Help and version end with status 0, a bad argument with 2, where the usage follows the error.
// Nothing is returned when the caller still has work to do.
std::optional<Answer> AnswerWithoutRunning(const Options& options) {
    switch (options.action) {
    case Options::Action::Help:
        return Answer{0, UsageText(), {}};
    case Options::Action::Version:
        return Answer{0, VersionText(), {}};
    case Options::Action::Invalid:
        return Answer{2, {}, "parlan-serverd: " + options.error + "\n" + UsageText()};
    // Printing the history needs set.ini and the stored texts, so it is left to the caller like a
    // normal run; options.action tells the two apart.
    case Options::Action::PrintHistory:
    case Options::Action::Run:
        break;
    }
    return std::nullopt;
}

// Takes the settings by value so that the caller can move them in, changes that copy and hands it
// back. An option that was not given leaves the value from set.ini or its default standing.
server::Settings ApplyOptions(server::Settings settings, const Options& options) {
    // Replaced without a test, because set.ini has no entry for the address that could be lost.
    settings.address = options.listen;
    // Tests whether the option was given, not its value: "--port 0" must replace a port of 1077
    // from set.ini.
    if (options.port)
        settings.port = *options.port;
    if (options.webPort)
        settings.webPort = options.webPort;
    if (options.maxQueued)
        settings.limits.maxQueued = *options.maxQueued;
    // The switch works in one direction: without it, a limit that set.ini turned off stays off.
    if (options.noFloodLimit)
        settings.limits.floodLimit = false;
    if (options.connectRate)
        settings.limits.connectRate = *options.connectRate;
    // The names of both places count.
    settings.webHosts.insert(settings.webHosts.end(), options.webHosts.begin(),
                             options.webHosts.end());
    if (options.cluster)
        settings.clusterUrl = *options.cluster;
    // Certificate and key are replaced independently, so --web-cert alone is paired with the Key
    // from set.ini.
    if (options.webCert)
        settings.webCert = *options.webCert;
    if (options.webKey)
        settings.webKey = *options.webKey;
    // A given 0 replaces the file's value too, which lets one run go without the header although
    // set.ini asks for it.
    if (options.webHsts)
        settings.webHsts = *options.webHsts;
    if (options.metrics)
        settings.metrics = options.metrics;
    return settings;
}

} // namespace serverd
