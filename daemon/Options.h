#pragma once

#include "control/Endpoint.h"
#include "server/Settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace serverd {

struct Options {
    enum class Action { Run, PrintHistory, Help, Version, Invalid };
    Action action = Action::Run;
    // Each overrides set.ini for this run when given.
    std::optional<int32_t> port;
    // A numeric IPv4 or IPv6 address; "::" takes both families.
    std::string listen = "0.0.0.0";
    // Whether chat texts go to standard output.
    bool chatLog = true;
    std::optional<std::size_t> maxQueued;
    bool noFloodLimit = false;
    // New connections a second from one address; 0 for no limit.
    std::optional<double> connectRate;
    // The web page's port for this run, over [Web] in set.ini.
    std::optional<int32_t> webPort;
    // Names the web page answers to, besides [Web] Hosts in set.ini.
    std::vector<std::string> webHosts;
    // Joins the room at this redis:// URL; overrides set.ini's [Cluster] Url.
    std::optional<std::string> cluster;
    // The history file for this run, over [History] File in set.ini.
    std::optional<std::string> history;
    bool noHistory = false;
    // The control socket parlan-serverctl talks to; none when not given.
    std::optional<std::string> control;
    // The SQLite file that keeps bans across restarts; in memory only when not given.
    std::optional<std::string> banFile;
    // The page over TLS: certificate and key files, over [Web] Cert and Key.
    std::optional<std::string> webCert;
    std::optional<std::string> webKey;
    // Strict-Transport-Security's max-age over TLS, over [Web] Hsts; 0: none.
    std::optional<uint32_t> webHsts;
    // GET /metrics here for this run, over [Metrics] Listen in set.ini.
    std::optional<control::Endpoint> metrics;
    // --print-history --since TIME: milliseconds since the epoch.
    std::optional<int64_t> since;
    // Why the arguments were refused.
    std::string error;
};

// The settings of this run: set.ini's, with the command line's overrides.
server::Settings ApplyOptions(server::Settings fromFile, const Options& options);

// The arguments after the program name.
Options ParseArguments(std::span<const char* const> arguments);

std::string UsageText();
std::string VersionText();

// What the program prints and returns when the arguments ask for no server
// (help, version, a refusal); none when they ask to run.
struct Answer {
    int status;
    std::string out;
    std::string err;
};
std::optional<Answer> AnswerWithoutRunning(const Options& options);

} // namespace serverd
