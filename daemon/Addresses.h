#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace serverd {

// Addresses of this machine as getifaddrs() lists them, numeric.
struct InterfaceAddress {
    std::string text; // "192.168.1.20", "fd00::5"
    bool ipv6 = false;
};

// "https://" for a page over TLS, else "http://".
std::string PageScheme(bool secure);

// What a colleague can type to reach a page that listens on `listen`: one
// "http://ADDRESS:PORT/" (https:// when secure) for each address of
// `interfaces` that another machine can reach (no loopback, no IPv6
// link-local, which needs a zone), then "http://HOST:PORT/" for the host
// name. Only for the any-address: "0.0.0.0" offers the IPv4 addresses, "::"
// both families. Empty otherwise.
std::vector<std::string> ColleagueUrls(const std::string& listen, uint16_t port, bool secure,
                                       const std::vector<InterfaceAddress>& interfaces,
                                       const std::string& hostName);

// This machine's interface addresses and its host name.
std::vector<InterfaceAddress> MachineAddresses();
std::string MachineHostName();

// ColleagueUrls for this machine.
std::vector<std::string> ColleagueUrls(const std::string& listen, uint16_t port, bool secure);

} // namespace serverd
