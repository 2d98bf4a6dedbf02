#pragma once

#include <string_view>

struct lws;

namespace web {

// Answers a plain HTTP request: a page file, or 404. Returns what the
// library's HTTP callback must return.
int ServePage(lws* wsi, const char* path);

// One whole answer with the page's safety headers.
int Respond(lws* wsi, unsigned int status, std::string_view type, std::string_view body);

// Whether a WebSocket upgrade may go on: the chat path, from the page's own origin.
bool AcceptUpgrade(lws* wsi);

} // namespace web
