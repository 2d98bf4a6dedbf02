#pragma once

#include "web/HistoryReply.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

struct lws;

namespace web {

// History requests whose answer comes later. The answer is kept until the
// library lets the socket write, and forgotten when the socket goes first.
class HistoryWaits {
  public:
    // wake: the socket has an answer to write.
    explicit HistoryWaits(std::function<void(lws* wsi)> wake) : wake_(std::move(wake)) {}

    // The answer for wsi's request; calling it after the socket has gone
    // does nothing.
    HistoryAnswer Begin(lws* wsi);
    // After the source was asked: what the HTTP callback returns. An answer
    // that came at once is written now.
    int Started(lws* wsi);
    // From the writable callback; nothing when wsi waits for nothing.
    std::optional<int> Write(lws* wsi);
    // An answer is ready to be written.
    bool Ready(lws* wsi) const;
    void Forget(lws* wsi);
    void Clear() { slots_.clear(); }

  private:
    struct Slot {
        bool ready = false;
        // Still inside the HTTP callback: Started() writes it.
        bool starting = true;
        unsigned int status = 0;
        std::string body;
    };

    int Respond(lws* wsi, const Slot& slot);

    std::function<void(lws*)> wake_;
    std::unordered_map<lws*, std::shared_ptr<Slot>> slots_;
};

} // namespace web
