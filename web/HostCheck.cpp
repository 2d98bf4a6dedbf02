/*
 * Decides whether the Host of a request names this server, and words the refusal when it does not.
 * Both paths first reduce the header to a bare lower-case name, where an empty result means it
 * could not be read. The name is then compared with address literals, localhost, the configured
 * extras and finally the machine's own names.
 */
#include "web/HostCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace web {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for negative values, which a plain char above 0x7f can have.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool AllDigits(std::string_view text) {
    // True for an empty text as well, so "localhost" and "localhost:" both pass as having an
    // acceptable port.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsIpv4(const std::string& name) {
    in_addr address{};
    return inet_pton(AF_INET, name.c_str(), &address) == 1;
}

bool IsIpv6(const std::string& name) {
    in6_addr address{};
    return inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

// This machine's names: its host name, the first label of it, and both
// under .local, as mDNS would answer them.
std::vector<std::string> OwnNames() {
    // The spare byte stays zero, so the name is terminated even if gethostname cuts it short.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return {};
    std::string full = Lower(buffer);
    // "Box.lan" gives box.lan, box.lan.local, box and box.local. Without a dot the first label is
    // the full name, and the repeated entries do no harm.
    std::string first = full.substr(0, full.find('.'));
    return {full, full + ".local", first, first + ".local"};
}

} // namespace

std::string HostName(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8080" gives
    // "::1". Unbracketed, "::1" splits at its first colon, leaves ":1" as the port and is
    // rejected.
    if (host.starts_with('[')) {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return {};
        name = host.substr(1, close - 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return {};
        port = rest.empty() ? rest : rest.substr(1);
        if (!IsIpv6(std::string(name)))
            return {};
    } else if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    if (!AllDigits(port) || port.size() > 5)
        return {};
    std::string lower = Lower(name);
    // "localhost." is "localhost".
    if (lower.ends_with('.'))
        lower.pop_back();
    return lower;
}

// The extras are compared exactly with the reduced name, so an entry matches only in lower case
// and without a port or trailing dot.
bool HostAdmitted(std::string_view host, const std::vector<std::string>& extra) {
    std::string name = HostName(host);
    if (name.empty())
        return false;
    if (IsIpv4(name) || IsIpv6(name) || name == "localhost")
        return true;
    if (std::find(extra.begin(), extra.end(), name) != extra.end())
        return true;
    std::vector<std::string> own = OwnNames();
    return std::find(own.begin(), own.end(), name) != own.end();
}

std::string HostRefusedPage(std::string_view host) {
    // The name goes back as plain text; only what is safe to show of it.
    std::string shown = HostName(host);
    // Length and characters are limited before the name is echoed. A name that fails, such as an
    // IPv6 address with its colons, is shown as NAME.
    if (shown.empty() || shown.size() > 100 || !std::all_of(shown.begin(), shown.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
        }))
        shown = "NAME";
    return "This chat server does not answer to the name in the address (" + shown +
           ").\n"
           "The page is served to IP addresses, localhost and this machine's own name.\n"
           "To reach it by this name, add it to Hosts in the [Web] section of set.ini\n"
           "(Hosts=" +
           shown + ") or start parlan-serverd with --web-host " + shown + ".\n";
}

} // namespace web
