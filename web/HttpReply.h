#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lws;
struct lws_protocol_vhost_options;

namespace web {

// The headers of every answer (Content-Security-Policy, nosniff and more),
// for the library to add to each one it makes, its own included.
const lws_protocol_vhost_options* SafetyHeaders();

// Answers a plain HTTP request: a page file, 404, or 403 when Host is not a
// name of this server (HostAdmitted, with `hosts` besides). Returns what the
// library's HTTP callback must return.
int ServePage(lws* wsi, const char* path, const std::vector<std::string>& hosts);

// Answers 403 when Host is not a name of this server, as for the page; what
// the library's HTTP callback must return then, none when Host is admitted.
std::optional<int> RefuseForeignHost(lws* wsi, const std::vector<std::string>& hosts);

// Whether a WebSocket upgrade may go on: Host admitted as for a page, the
// chat path, from the page's own origin. A refused Host is answered with 403.
bool AcceptUpgrade(lws* wsi, const std::vector<std::string>& hosts);

// One whole answer with the page's safety headers.
int Respond(lws* wsi, unsigned int status, std::string_view type, std::string_view body);

} // namespace web
