#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace web {

// The name in a Host header, without its port and brackets, lower case;
// empty when the header is not one.
std::string HostName(std::string_view host);

// Whether a request's Host names this server: an IP literal, localhost, the
// machine's own name (also under .local), or one of `extra`. Any other name
// is another site's, resolved to this machine (DNS rebinding), and is
// refused, so that its pages cannot read the chat.
bool HostAdmitted(std::string_view host, const std::vector<std::string>& extra);

// The page that refuses a Host, saying which setting admits it.
std::string HostRefusedPage(std::string_view host);

} // namespace web
