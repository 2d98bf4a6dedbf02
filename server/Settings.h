#pragma once

#include "net/Limits.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace server {

// Everything a Start reads, from one source, once.
struct Settings {
    // A numeric IPv4 or IPv6 address for both listeners.
    std::string address = "0.0.0.0";
    // Only the low 16 bits are used; 0 lets the system pick.
    int32_t port = protocol::kDefaultPort;
    // The web page's port; none leaves the page off.
    std::optional<int32_t> webPort;
    net::Limits limits;
    // The redis:// URL of a room shared with other servers; empty for none.
    std::string cluster;
};

using SettingsSource = std::function<Settings()>;

// set.ini as the settings file's place gives it (the address stays the default).
Settings SettingsFromFile();

} // namespace server
