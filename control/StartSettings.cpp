/*
 * Reads set.ini into a StartSettings and, instead of failing, gathers a message for entries that
 * cannot be used as written. ReadStartSettings fetches the file once, so that the sections come
 * from the same content, and passes a Reader over it to the functions for the sections. These
 * write into the same settings and append to its problems. A missing or empty entry is no problem.
 * The parsers at the end take a text whole or not at all.
 */
#include "control/StartSettings.h"

#include "control/LimitSettings.h"
#include "control/PortText.h"
#include "control/Settings.h"
#include "files/IniFile.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

namespace control {
namespace {

using files::IniText;

// Looks up entries and files the problems found in them. It holds references only, so the path,
// the text and the settings must outlive it; the section functions write to the same settings
// object directly.
class Reader {
  public:
    Reader(const std::string& path, const IniText& text, StartSettings& settings)
        : path_(path), text_(text), settings_(settings) {}

    // The value as written; empty when missing.
    std::string Value(std::string_view section, std::string_view key) const {
        return text_.ReadString(section, key, "");
    }
    // The last argument carries on the sentence after the value and so starts with a verb:
    // "set.ini: [Web] Port=abc is not a number; the web page stays off".
    void Problem(Setting setting, std::string_view section, std::string_view key,
                 const std::string& value, const std::string& instead) {
        settings_.problems.push_back({setting, path_ + ": [" + std::string(section) + "] " +
                                                   std::string(key) + "=" + value + " " + instead});
    }

  private:
    const std::string& path_;
    const IniText& text_;
    StartSettings& settings_;
};

// The cast keeps the port modulo 65536: 70000 gives 4464 and -1 gives 65535. Only the message
// shows this number; the setting keeps the one that was read.
std::string PortOutsideRange(int32_t port, std::string_view what) {
    return "is outside 0 to 65535; its low 16 bits give " + std::string(what) + " " +
           std::to_string(static_cast<uint16_t>(port));
}

bool InPortRange(int32_t port) {
    return port >= 0 && port <= 65535;
}

// A whole number of MiB is written with M, a form ParseSize reads too; other sizes are given as
// plain bytes.
std::string SizeText(std::size_t size) {
    if (size % net::Limits::kMiB == 0)
        return std::to_string(size / net::Limits::kMiB) + "M";
    return std::to_string(size);
}

std::string RateText(double rate) {
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // 0.5 gives "0.5".
    auto [end, error] = std::to_chars(text, text + sizeof text, rate);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

void ReadPorts(Reader& reader, StartSettings& settings) {
    if (std::string text = reader.Value("Set", "Port"); !text.empty()) {
        if (std::optional<int32_t> port = PortTextToInt(text)) {
            // Stored even when out of range, with a problem beside it; only text that is no number
            // leaves the default port in place.
            settings.port = *port;
            if (!InPortRange(*port))
                reader.Problem(Setting::Port, "Set", "Port", text, PortOutsideRange(*port, "port"));
        } else {
            reader.Problem(Setting::Port, "Set", "Port", text,
                           "is not a number; using port " + std::to_string(settings.port));
        }
    }
    if (std::string text = reader.Value("Web", "Port"); !text.empty()) {
        // Text that is no number empties the optional, and an empty web port means no page. A
        // number out of range is kept, as for the chat port.
        settings.webPort = PortTextToInt(text);
        if (!settings.webPort)
            reader.Problem(Setting::WebPort, "Web", "Port", text,
                           "is not a number; the web page stays off");
        else if (!InPortRange(*settings.webPort))
            reader.Problem(Setting::WebPort, "Web", "Port", text,
                           PortOutsideRange(*settings.webPort, "the web page's port"));
    }
}

void ReadHosts(Reader& reader, StartSettings& settings) {
    std::string text = reader.Value("Web", "Hosts");
    std::string_view rest = text;
    constexpr std::string_view kSeparators = " \t,";
    while (!rest.empty()) {
        std::size_t start = rest.find_first_not_of(kSeparators);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // The separators in front are gone, so the name has at least one character and each round
        // shortens rest. For the last name find_first_of gives npos and substr takes all that is
        // left. "example.org, bad!name" adds the first name and reports the second.
        std::string_view name = rest.substr(0, rest.find_first_of(kSeparators));
        rest.remove_prefix(name.size());
        if (std::optional<std::string> host = ParseHostName(name))
            settings.webHosts.push_back(std::move(*host));
        else
            reader.Problem(Setting::WebHosts, "Web", "Hosts", text,
                           "holds '" + std::string(name) + "', which is not a host name; left out");
    }
}

void ReadTls(Reader& reader, const std::string& path, StartSettings& settings) {
    // The paths are only completed here, not opened; an empty entry stays empty.
    settings.webCert = BesideSettingsFile(path, reader.Value("Web", "Cert"));
    settings.webKey = BesideSettingsFile(path, reader.Value("Web", "Key"));
    if (std::string text = reader.Value("Web", "Hsts"); !text.empty()) {
        if (std::optional<uint32_t> seconds = ParseHstsSeconds(text))
            settings.webHsts = *seconds;
        else
            reader.Problem(Setting::WebHsts, "Web", "Hsts", text,
                           "is not a number of seconds; no Strict-Transport-Security is sent");
    }
}

void ReadLimitsSection(Reader& reader, StartSettings& settings) {
    net::Limits& limits = settings.limits;
    if (std::string text = reader.Value("Limits", "MaxQueued"); !text.empty()) {
        // ParseSize refuses zero, so MaxQueued=0 is reported and the default stays, whereas a
        // ConnectRate of 0 is valid and means no limit.
        if (std::optional<std::size_t> size = ParseSize(text))
            limits.maxQueued = *size;
        else
            reader.Problem(Setting::MaxQueued, "Limits", "MaxQueued", text,
                           "is not a size such as 268435456, 256M or 1G; using " +
                               SizeText(limits.maxQueued));
    }
    if (std::string text = reader.Value("Limits", "Flood"); !text.empty()) {
        // Just these two texts count; "01" or "yes" is reported and the default stays.
        if (text == "0" || text == "1")
            limits.floodLimit = text == "1";
        else
            reader.Problem(Setting::Flood, "Limits", "Flood", text,
                           "is neither 0 (off) nor 1 (on); the flood limit stays on");
    }
    if (std::string text = reader.Value("Limits", "ConnectRate"); !text.empty()) {
        if (std::optional<double> rate = ParseConnectRate(text))
            limits.connectRate = *rate;
        else
            reader.Problem(Setting::ConnectRate, "Limits", "ConnectRate", text,
                           "is not a number of connects a second (0 for no limit); using " +
                               RateText(limits.connectRate));
    }
}

} // namespace

StartSettings ReadStartSettings(const std::string& path) {
    StartSettings settings;
    files::IniFileRead file = files::ReadIniFile(path);
    // A refused file gives this one problem, and the settings go back with their defaults, no
    // entry having been looked up.
    if (file.status == files::IniFileRead::Status::Refused) {
        settings.problems.push_back({Setting::File, path + " " + file.problem +
                                                        ": not read, so every setting is its "
                                                        "default (port " +
                                                        std::to_string(settings.port) + ")"});
        return settings;
    }
    // The content is moved out of file, so from here on it is read through text, which has to
    // exist before the Reader that refers to it.
    IniText text(std::move(file.content));
    Reader reader(path, text, settings);
    ReadPorts(reader, settings);
    ReadHosts(reader, settings);
    ReadTls(reader, path, settings);
    ReadLimitsSection(reader, settings);
    // Taken as written: no problem is filed here for a URL of the wrong form.
    settings.clusterUrl = text.ReadString("Cluster", "Url", "");
    if (std::string listen = reader.Value("Metrics", "Listen"); !listen.empty()) {
        // On failure this is empty, which leaves the metrics off.
        settings.metrics = ParseEndpoint(listen);
        if (!settings.metrics)
            reader.Problem(Setting::Metrics, "Metrics", "Listen", listen,
                           "is not ADDRESS:PORT such as 127.0.0.1:9177 or [::1]:9177; the "
                           "metrics stay off");
    }
    return settings;
}

std::optional<double> ParseConnectRate(std::string_view text) {
    double rate = 0;
    const char* end = text.data() + text.size();
    // The fixed format takes "20" and "0.5" but stops at the e of "1e3", which the check of stop
    // then refuses. from_chars also reads "inf" and "nan", hence the test for a finite value.
    auto [stop, error] = std::from_chars(text.data(), end, rate, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(rate) || rate < 0)
        return std::nullopt;
    return rate;
}

std::optional<uint32_t> ParseHstsSeconds(std::string_view text) {
    uint32_t seconds = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, seconds);
    // The bound is 2147483647: 3000000000 fits the 32 bits and is refused here, 4294967296 already
    // fails in from_chars. 0 is accepted.
    if (text.empty() || error != std::errc() || stop != end || seconds > 0x7fffffffu)
        return std::nullopt;
    return seconds;
}

std::optional<std::string> ParseHostName(std::string_view text) {
    // 253 characters is the longest a DNS name can be in text form.
    if (text.empty() || text.size() > 253)
        return std::nullopt;
    std::string name;
    for (char c : text) {
        // isalnum and tolower are undefined for negative values, which a plain char can hold for
        // bytes above 127.
        auto byte = static_cast<unsigned char>(c);
        // A colon is not among the characters, so a name with a port such as "example.org:8080" is
        // refused whole.
        if (!std::isalnum(byte) && c != '-' && c != '_' && c != '.')
            return std::nullopt;
        // Host names do not depend on case, so they are kept in lower case: "Chat.Example" gives
        // "chat.example".
        name += static_cast<char>(std::tolower(byte));
    }
    return name;
}

} // namespace control
