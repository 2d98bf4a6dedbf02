#pragma once

#include <string_view>

namespace web {

// True when a WebSocket's Origin names the host the page came from, so that
// another site's page in a user's browser cannot join the chat. A page
// served over TLS has an https:// origin, a plain one http://; the other
// scheme is another site.
bool SameOrigin(std::string_view origin, std::string_view host, bool secure);

} // namespace web
