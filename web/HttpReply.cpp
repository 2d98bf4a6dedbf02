#include "web/HttpReply.h"

#include "web/HistoryReply.h"
#include "web/HostCheck.h"
#include "web/Origin.h"
#include "web/PageFiles.h"
#include "web/WebListenerCore.h"

#include <libwebsockets.h>

#include <string>
#include <string_view>
#include <vector>

namespace web {

namespace {

constexpr std::string_view kNotFound = "Not found\n";

// Nothing of the page comes from elsewhere, and nothing may be guessed. The
// library adds these to every answer it makes, its own refusals included.
constexpr lws_protocol_vhost_options kCacheControl{nullptr, nullptr, "cache-control:", "no-cache"};
// The entries form a linked list through their first member, each pointing at the one declared
// before it. A new header must be linked in here, or the library will not find it from the head.
constexpr lws_protocol_vhost_options kReferrerPolicy{&kCacheControl, nullptr,
                                                     "referrer-policy:", "no-referrer"};
constexpr lws_protocol_vhost_options kNoSniff{&kReferrerPolicy, nullptr,
                                              "x-content-type-options:", "nosniff"};
constexpr lws_protocol_vhost_options kSafetyHeaders{
    &kNoSniff, nullptr, "content-security-policy:", "default-src 'self'"};

std::string HeaderText(lws* wsi, lws_token_indexes token) {
    int length = lws_hdr_total_length(wsi, token);
    // A missing header and one over 4096 bytes both come back empty, which the Host check then
    // refuses.
    if (length <= 0 || length > 4096)
        return {};
    // The copy needs room for a terminating zero, which the resize below cuts off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    int copied = lws_hdr_copy(wsi, text.data(), static_cast<int>(text.size()), token);
    if (copied < 0)
        return {};
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

} // namespace

// Returns 0 to keep the connection and nonzero to have the library close it, so callers must pass
// the result on.
int Respond(lws* wsi, unsigned int status, std::string_view type, std::string_view body) {
    unsigned char head[LWS_PRE + 1024];
    unsigned char* start = head + LWS_PRE;
    unsigned char* position = start;
    unsigned char* end = head + sizeof head - 1;
    std::string contentType(type);
    if (lws_add_http_common_headers(wsi, status, contentType.c_str(), body.size(), &position, end))
        return 1;
    if (lws_finalize_write_http_header(wsi, start, &position, end))
        return 1;
    // lws_write may put its own bytes in front of the data, so LWS_PRE bytes before the body must
    // belong to the buffer.
    std::vector<unsigned char> buffer(LWS_PRE + body.size());
    std::copy(body.begin(), body.end(), buffer.begin() + LWS_PRE);
    if (lws_write(wsi, buffer.data() + LWS_PRE, body.size(), LWS_WRITE_HTTP_FINAL) !=
        static_cast<int>(body.size()))
        return 1;
    // A nonzero result here means the connection cannot serve another request.
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

namespace {

int RefuseHost(lws* wsi, std::string_view host) {
    return Respond(wsi, HTTP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", HostRefusedPage(host));
}

} // namespace

const lws_protocol_vhost_options* SafetyHeaders() {
    return &kSafetyHeaders;
}

std::optional<int> RefuseForeignHost(lws* wsi, const std::vector<std::string>& hosts) {
    std::string host = HeaderText(wsi, WSI_TOKEN_HOST);
    if (HostAdmitted(host, hosts))
        return std::nullopt;
    return RefuseHost(wsi, host);
}

int ServePage(lws* wsi, const char* path, const std::vector<std::string>& hosts) {
    if (std::optional<int> refused = RefuseForeignHost(wsi, hosts))
        return *refused;
    if (path && path == kHistoryPath) {
        auto* core = static_cast<WebListenerCore*>(lws_context_user(lws_get_context(wsi)));
        return ServeHistory(wsi, core->Owner().History, core->Owner().HistoryLater, core->Waits());
    }
    const PageFile* file = path ? FindPageFile(path) : nullptr;
    if (!file)
        return Respond(wsi, HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", kNotFound);
    return Respond(wsi, HTTP_STATUS_OK, file->contentType, file->body);
}

bool AcceptUpgrade(lws* wsi, const std::vector<std::string>& hosts) {
    std::string host = HeaderText(wsi, WSI_TOKEN_HOST);
    if (!HostAdmitted(host, hosts)) {
        RefuseHost(wsi, host);
        return false;
    }
    if (HeaderText(wsi, WSI_TOKEN_GET_URI) != kChatPath)
        return false;
    return SameOrigin(HeaderText(wsi, WSI_TOKEN_ORIGIN), host, lws_is_ssl(wsi) != 0);
}

} // namespace web
