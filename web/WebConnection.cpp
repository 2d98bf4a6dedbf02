#include "web/WebConnection.h"

#include "net/OutputQueue.h"
#include "net/SocketError.h"
#include "web/WebListenerCore.h"

#include <cerrno>

namespace web {

namespace {

// Bookkeeping of one waiting frame: its entry here and its share of the
// frame's control block and heap overhead, as a chat connection counts it.
constexpr std::size_t kFrameCost = net::OutputQueue::kBlockCost;

} // namespace

WebConnection::WebConnection(WebListenerCore& owner, lws* wsi) : owner_(owner), wsi_(wsi) {
    if (owner.ClientLimits().floodLimit)
        flood_.emplace(net::TokenBucket::Clock::now());
}

WebConnection::~WebConnection() {
    DropQueue();
}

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
    // One text per message, as a chat connection's receive is one text.
    if (flood_) {
        if (auto until = flood_->ChargeNow(partial_.size()))
            owner_.Throttle(*this, *until);
    }
    inbox_.push_back(std::move(partial_));
    partial_.clear();
    return true;
}

void WebConnection::SendText(const relay::SharedText& text, relay::TextKind kind) {
    if (!connected_ || !wsi_ || !text || text->empty())
        return;
    WebConnection::Frame frame = owner_.FrameFor(text);
    SettleLibrary();
    // Behind what is still on its way, to keep the order.
    if (!outbox_.empty() || lws_partial_buffered(wsi_)) {
        Keep(frame, kind);
        return;
    }
    Write(frame);
}

int WebConnection::Handle() const {
    return wsi_ ? lws_get_socket_fd(wsi_) : -1;
}

bool WebConnection::Throttled() const {
    return owner_.IsThrottled(wsi_);
}

bool WebConnection::Write(const Frame& frame) {
    std::size_t size = frame->size() - LWS_PRE;
    // What the socket does not take now the library keeps and sends first.
    if (lws_write(wsi_, frame->data() + LWS_PRE, size, LWS_WRITE_BINARY) < 0) {
        Fail(EPIPE, "send");
        return false;
    }
    if (lws_partial_buffered(wsi_)) {
        libraryHeld_ = kFrameCost + frame->size();
        cost_ += libraryHeld_;
        owner_.Budget().Charge(libraryHeld_);
        // Told once it has gone, so that it stops counting.
        lws_callback_on_writable(wsi_);
        // The rest goes once the socket is writable.
        owner_.Touch(wsi_);
        if (!CheckBounds())
            return false;
    }
    return true;
}

void WebConnection::Keep(const Frame& frame, relay::TextKind kind) {
    if (kind == relay::TextKind::UserList) {
        std::erase_if(outbox_, [this](const Waiting& waiting) {
            if (waiting.kind != relay::TextKind::UserList)
                return false;
            Release(waiting.frame);
            return true;
        });
    }
    outbox_.push_back({frame, kind});
    Hold(frame);
    if (!CheckBounds())
        return;
    lws_callback_on_writable(wsi_);
    owner_.Touch(wsi_);
}

bool WebConnection::CheckBounds() {
    if (cost_ > owner_.ClientLimits().maxQueuedPerConnection) {
        Fail(ENOBUFS, "send");
        return false;
    }
    owner_.Budget().KeepWithinLimit();
    return connected_;
}

void WebConnection::Hold(const Frame& frame) {
    cost_ += kFrameCost + frame->size();
    owner_.Budget().HoldShared(frame.get(), frame->size(), kFrameCost);
}

void WebConnection::Release(const Frame& frame) {
    cost_ -= kFrameCost + frame->size();
    owner_.Budget().ReleaseShared(frame.get(), frame->size(), kFrameCost);
}

void WebConnection::SettleLibrary() {
    if (libraryHeld_ == 0 || (wsi_ && lws_partial_buffered(wsi_)))
        return;
    cost_ -= libraryHeld_;
    owner_.Budget().Refund(libraryHeld_);
    libraryHeld_ = 0;
}

void WebConnection::DropQueue() {
    for (const Waiting& waiting : outbox_)
        Release(waiting.frame);
    outbox_.clear();
    cost_ -= libraryHeld_;
    owner_.Budget().Refund(libraryHeld_);
    libraryHeld_ = 0;
}

void WebConnection::Drain() {
    SettleLibrary();
    while (connected_ && wsi_ && !outbox_.empty() && !lws_partial_buffered(wsi_)) {
        Frame frame = std::move(outbox_.front().frame);
        outbox_.pop_front();
        Release(frame);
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
    DropQueue();
}

// Like a failed send on a chat connection: nothing more goes out, the
// disconnect is raised after the running handler and then the error reported.
void WebConnection::Fail(int error, const char* api) {
    if (!connected_)
        return;
    DropQueue();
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
