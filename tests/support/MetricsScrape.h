#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/HttpExchange.h"

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace test {

// Sample lines of a Prometheus text scrape as "name{labels}" to value; a
// name missing reads 0 through operator[].
using Scrape = std::map<std::string, double>;

inline Scrape ParseScrape(const std::string& text) {
    Scrape samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t space = line.rfind(' ');
        if (line.empty() || line[0] == '#' || space == std::string::npos)
            continue;
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

// The port of the daemon's "metrics on http://127.0.0.1:PORT/metrics" line,
// once it is there.
inline std::optional<uint16_t> WaitMetricsPort(ChildProcess& server) {
    const std::regex line("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics");
    std::smatch found;
    if (!server.WaitForError([&](std::string_view errors) {
            std::string text(errors);
            return std::regex_search(text, found, line);
        }))
        return std::nullopt;
    std::string text = server.Errors();
    std::regex_search(text, found, line);
    return static_cast<uint16_t>(std::stoi(found[1]));
}

// GET /metrics of a daemon; none without a whole 200 answer.
inline std::optional<std::string> ScrapeText(uint16_t port) {
    std::optional<HttpAnswer> answer = HttpGet(port, "/metrics");
    if (!answer || answer->status != "200")
        return std::nullopt;
    return answer->body;
}

} // namespace test
