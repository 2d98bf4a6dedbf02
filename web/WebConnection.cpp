#include "web/WebConnection.h"

#include "net/SocketError.h"
#include "web/WebListenerCore.h"

#include <cerrno>

namespace web {

WebConnection::WebConnection(WebListenerCore& owner, lws* wsi) : owner_(owner), wsi_(wsi) {}

WebConnection::~WebConnection() = default;

std::string WebConnection::ReceiveText() {
    if (!connected_ || inbox_.empty())
        return {};
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    return text;
}

// Whole messages only: the protocol has no framing of its own, so a message
// is handed on only once its last fragment is in.
bool WebConnection::TakeFragment(const char* data, std::size_t size, bool last) {
    if (partial_.size() + size > owner_.Limits().maxMessage)
        return false;
    partial_.append(data, size);
    if (!last)
        return true;
    // A flood limit on what one browser may send belongs here, once per message.
    inbox_.push_back(std::move(partial_));
    partial_.clear();
    return true;
}

void WebConnection::SendText(const relay::SharedText& text, relay::TextKind kind) {
    if (!connected_ || !wsi_ || !text || text->empty())
        return;
    WebConnection::Frame frame = owner_.FrameFor(text);
    // Behind what is still on its way, to keep the order.
    if (!outbox_.empty() || lws_partial_buffered(wsi_)) {
        Keep(frame, kind);
        return;
    }
    Write(frame);
}

bool WebConnection::Write(const Frame& frame) {
    std::size_t size = frame->size() - LWS_PRE;
    // What the socket does not take now the library keeps and sends first.
    if (lws_write(wsi_, frame->data() + LWS_PRE, size, LWS_WRITE_BINARY) < 0) {
        Fail(EPIPE, "send");
        return false;
    }
    owner_.Touch(wsi_);
    return true;
}

void WebConnection::Keep(const Frame& frame, relay::TextKind kind) {
    std::size_t size = frame->size() - LWS_PRE;
    if (kind == relay::TextKind::UserList) {
        std::erase_if(outbox_, [this](const Waiting& waiting) {
            if (waiting.kind != relay::TextKind::UserList)
                return false;
            queuedBytes_ -= waiting.frame->size() - LWS_PRE;
            return true;
        });
    }
    if (queuedBytes_ + size > owner_.Limits().maxQueued) {
        Fail(ENOBUFS, "send");
        return;
    }
    outbox_.push_back({frame, kind});
    queuedBytes_ += size;
    lws_callback_on_writable(wsi_);
    owner_.Touch(wsi_);
}

void WebConnection::Drain() {
    while (connected_ && wsi_ && !outbox_.empty() && !lws_partial_buffered(wsi_)) {
        Frame frame = std::move(outbox_.front().frame);
        outbox_.pop_front();
        queuedBytes_ -= frame->size() - LWS_PRE;
        if (!Write(frame) || lws_send_pipe_choked(wsi_))
            break;
    }
    if (connected_ && wsi_ && !outbox_.empty())
        lws_callback_on_writable(wsi_);
}

bool WebConnection::WantsWritable() const {
    return wsi_ && (!outbox_.empty() || lws_partial_buffered(wsi_));
}

void WebConnection::Closed() {
    wsi_ = nullptr;
    connected_ = false;
    outbox_.clear();
    queuedBytes_ = 0;
}

// Like a failed send on a chat connection: nothing more goes out, the
// disconnect is raised after the running handler and then the error reported.
void WebConnection::Fail(int error, const char* api) {
    if (!connected_)
        return;
    outbox_.clear();
    queuedBytes_ = 0;
    if (wsi_) {
        static constexpr char kWhy[] = "too much to send";
        lws_close_reason(wsi_, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)),
                         sizeof kWhy - 1);
        lws_set_timeout(wsi_, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
    owner_.QueueDisconnect(*this, net::SocketErrorText(error, api));
}

} // namespace web
