/*
 * Turns a listen address into the page URLs that another machine can use. The three-argument
 * ColleagueUrls gathers the interface addresses and the host name from the system and passes them
 * to the five-argument one, which filters, formats and drops duplicates without asking the system
 * anything. No state is kept between calls, so a changed network shows at the next call.
 */
#include "daemon/Addresses.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serverd {
namespace {

// Judges the parsed bytes, not the spelling, and counts text that inet_pton cannot parse as
// unreachable.
bool OthersCanReach(const InterfaceAddress& address) {
    in6_addr v6{};
    if (address.ipv6) {
        if (inet_pton(AF_INET6, address.text.c_str(), &v6) != 1)
            return false;
        return !IN6_IS_ADDR_LOOPBACK(&v6) && !IN6_IS_ADDR_LINKLOCAL(&v6) &&
               !IN6_IS_ADDR_UNSPECIFIED(&v6) && !IN6_IS_ADDR_V4MAPPED(&v6);
    }
    in_addr v4{};
    if (inet_pton(AF_INET, address.text.c_str(), &v4) != 1)
        return false;
    uint32_t host = ntohl(v4.s_addr);
    return host >> 24 != 127 && host != 0;
}

std::string Url(const std::string& host, bool ipv6, uint16_t port, bool secure) {
    std::string shown = ipv6 ? "[" + host + "]" : host;
    return PageScheme(secure) + shown + ":" + std::to_string(port) + "/";
}

} // namespace

std::string PageScheme(bool secure) {
    return secure ? "https://" : "http://";
}

std::vector<std::string> ColleagueUrls(const std::string& listen, uint16_t port, bool secure,
                                       const std::vector<InterfaceAddress>& interfaces,
                                       const std::string& hostName) {
    const bool any4 = listen == "0.0.0.0";
    const bool any6 = listen == "::";
    if (!any4 && !any6)
        return {};
    std::vector<std::string> urls;
    for (const InterfaceAddress& address : interfaces) {
        if ((address.ipv6 && !any6) || !OthersCanReach(address))
            continue;
        std::string url = Url(address.text, address.ipv6, port, secure);
        if (std::find(urls.begin(), urls.end(), url) == urls.end())
            urls.push_back(std::move(url));
    }
    // "localhost" would send the colleague to their own machine.
    if (!hostName.empty() && hostName != "localhost" && !hostName.starts_with("localhost."))
        urls.push_back(Url(hostName, false, port, secure));
    return urls;
}

std::vector<InterfaceAddress> MachineAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, so the null check must precede the
        // read of sa_family.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        const void* raw = nullptr;
        if (family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        if (!raw || !inet_ntop(family, raw, text, sizeof text))
            continue;
        addresses.push_back({text, family == AF_INET6});
    }
    freeifaddrs(list);
    return addresses;
}

std::string MachineHostName() {
    // One byte less than the buffer is offered below, so the last byte stays zero and a cut name
    // still ends.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::vector<std::string> ColleagueUrls(const std::string& listen, uint16_t port, bool secure) {
    // Tested before the call so that a specific address costs no interface listing.
    if (listen != "0.0.0.0" && listen != "::")
        return {};
    return ColleagueUrls(listen, port, secure, MachineAddresses(), MachineHostName());
}

} // namespace serverd
