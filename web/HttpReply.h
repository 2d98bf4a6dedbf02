#pragma once

struct lws;

namespace web {

// Answers a plain HTTP request: a page file, or 404. Returns what the
// library's HTTP callback must return.
int ServePage(lws* wsi, const char* path);

// Whether a WebSocket upgrade may go on: the chat path, from the page's own origin.
bool AcceptUpgrade(lws* wsi);

} // namespace web
