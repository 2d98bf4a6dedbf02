#include "web/Origin.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

bool SameOrigin(std::string_view origin, std::string_view host, bool secure) {
    const std::string_view kScheme = secure ? "https://" : "http://";
    if (host.empty() || origin.size() <= kScheme.size())
        return false;
    if (!EqualIgnoringCase(origin.substr(0, kScheme.size()), kScheme))
        return false;
    // Host names are case-insensitive; the port must match as written.
    return EqualIgnoringCase(origin.substr(kScheme.size()), host);
}

} // namespace web
