#include "web/HistoryWaits.h"

#include "web/HttpReply.h"

#include <libwebsockets.h>

namespace web {

namespace {

// A source that never answers does not hold the browser longer than this.
constexpr int kAnswerSeconds = 10;

} // namespace

HistoryAnswer HistoryWaits::Begin(lws* wsi) {
    auto slot = std::make_shared<Slot>();
    slots_[wsi] = slot;
    std::weak_ptr<Slot> weak = slot;
    return [this, weak, wsi](std::optional<std::vector<HistoryText>> texts) {
        std::shared_ptr<Slot> slot = weak.lock();
        if (!slot || slot->ready)
            return;
        slot->ready = true;
        if (texts) {
            slot->status = HTTP_STATUS_OK;
            slot->body = HistoryJson(*texts);
        } else {
            slot->status = HTTP_STATUS_SERVICE_UNAVAILABLE;
            slot->body = "History unavailable\n";
        }
        if (!slot->starting)
            wake_(wsi);
    };
}

int HistoryWaits::Started(lws* wsi) {
    auto found = slots_.find(wsi);
    if (found == slots_.end())
        return -1;
    std::shared_ptr<Slot> slot = found->second;
    slot->starting = false;
    if (slot->ready) {
        slots_.erase(found);
        return Respond(wsi, *slot);
    }
    lws_set_timeout(wsi, PENDING_TIMEOUT_HTTP_CONTENT, kAnswerSeconds);
    return 0;
}

std::optional<int> HistoryWaits::Write(lws* wsi) {
    auto found = slots_.find(wsi);
    if (found == slots_.end() || !found->second->ready)
        return std::nullopt;
    std::shared_ptr<Slot> slot = found->second;
    slots_.erase(found);
    lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
    return Respond(wsi, *slot);
}

bool HistoryWaits::Ready(lws* wsi) const {
    auto found = slots_.find(wsi);
    return found != slots_.end() && found->second->ready;
}

void HistoryWaits::Forget(lws* wsi) {
    slots_.erase(wsi);
}

int HistoryWaits::Respond(lws* wsi, const Slot& slot) {
    const char* type =
        slot.status == HTTP_STATUS_OK ? "application/json" : "text/plain; charset=utf-8";
    return web::Respond(wsi, slot.status, type, slot.body);
}

} // namespace web
