#pragma once

#include <string_view>

namespace web {

// True when a WebSocket's Origin names the host the page came from, so that
// another site's page in a user's browser cannot join the chat.
bool SameOrigin(std::string_view origin, std::string_view host);

} // namespace web
