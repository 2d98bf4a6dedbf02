#pragma once

#include "control/Endpoint.h"
#include "net/Limits.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

// Which entry a problem is about, so that a front that overrides an entry
// can leave its problem unsaid.
enum class Setting {
    File,
    Port,
    WebPort,
    WebHosts,
    WebHsts,
    MaxQueued,
    Flood,
    ConnectRate,
    Metrics
};

// Everything Start takes from set.ini, from one read of the file.
struct StartSettings {
    struct Problem {
        Setting setting;
        // One line: the file, the entry as written, and what is used instead.
        std::string text;
    };

    // Where both listeners listen, a numeric IPv4 or IPv6 address; set.ini
    // has no entry for it, the daemon's --listen sets it.
    std::string address = "0.0.0.0";
    // [Set] Port; the listener uses its low 16 bits.
    int32_t port = protocol::kDefaultPort;
    // [Web] Port; none leaves the page off.
    std::optional<int32_t> webPort;
    // [Web] Hosts: names the page answers to besides the machine's own,
    // lower case.
    std::vector<std::string> webHosts;
    // [Web] Cert and Key: the page over TLS, PEM files, relative to set.ini's
    // folder; empty for plain HTTP. Checked when the page opens.
    std::string webCert;
    std::string webKey;
    // [Web] Hsts: Strict-Transport-Security's max-age over TLS; 0 for none.
    uint32_t webHsts = 0;
    // [Limits] MaxQueued, Flood, ConnectRate.
    net::Limits limits;
    // [Cluster] Url; empty for none.
    std::string clusterUrl;
    // [Metrics] Listen: where GET /metrics is served; none leaves it off.
    std::optional<Endpoint> metrics;
    // Entries that could not be used as written: the default is used. The
    // window keeps quiet about them; the daemon writes each to stderr.
    std::vector<Problem> problems;
};

// A missing file gives the defaults without a problem; a file that is too
// large, a directory, a FIFO or a device gives them with one.
StartSettings ReadStartSettings(const std::string& path);

// [Limits] ConnectRate and --connect-rate: connects a second, 0 for none.
std::optional<double> ParseConnectRate(std::string_view text);

// [Web] Hsts and --web-hsts: seconds, 0 to 2^31 - 1.
std::optional<uint32_t> ParseHstsSeconds(std::string_view text);

// A name the page may be reached by: letters, digits, '-', '_' and '.',
// at most 253 bytes. Lower-cased; nothing when it is not one.
std::optional<std::string> ParseHostName(std::string_view text);

} // namespace control
