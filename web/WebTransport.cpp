#include "web/WebTransport.h"

#include "net/ClientSocket.h"
#include "net/OutputQueue.h"
#include "web/WebListenerCore.h"

#include <algorithm>
#include <cerrno>

namespace web {

namespace {

// Bookkeeping of one waiting frame: its entry here and its share of the
// frame's control block and heap overhead, as a chat connection counts it.
constexpr std::size_t kFrameCost = net::OutputQueue::kBlockCost;

} // namespace

WebTransport::WebTransport(WebListenerCore& listener, lws* wsi)
    : listener_(listener), budget_(listener.Budget()), wsi_(wsi) {}

WebTransport::~WebTransport() {
    Shut();
}

int WebTransport::Handle() const {
    return wsi_ ? lws_get_socket_fd(wsi_) : -1;
}

std::string WebTransport::Receive() {
    if (inbox_.empty())
        return {};
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    return text;
}

// Whole messages only: the protocol has no framing of its own, so a message
// is handed on only once its last fragment is in.
bool WebTransport::TakeFragment(const char* data, std::size_t size, bool last) {
    if (partial_.size() + size > listener_.Limits().maxMessage)
        return false;
    partial_.append(data, size);
    if (!last)
        return true;
    // One text per message, as a chat connection's receive is one text;
    // charged as it arrives, so that a flood stops the library reading.
    Client().Charge(partial_.size());
    inbox_.push_back(std::move(partial_));
    partial_.clear();
    return true;
}

void WebTransport::Send(const relay::SharedText& text, relay::TextKind kind) {
    if (!wsi_)
        return;
    Frame frame = listener_.FrameFor(text);
    SettleLibrary();
    // Behind what is still on its way, to keep the order.
    if (holding_ || !outbox_.empty() || lws_partial_buffered(wsi_)) {
        Keep(frame, kind);
        return;
    }
    Write(frame);
}

std::size_t WebTransport::QueuedBytes() const {
    std::size_t bytes = 0;
    for (const Waiting& waiting : outbox_)
        bytes += waiting.frame->size() - LWS_PRE;
    return bytes;
}

bool WebTransport::Write(const Frame& frame) {
    std::size_t size = frame->size() - LWS_PRE;
    // What the socket does not take now the library keeps and sends first.
    if (lws_write(wsi_, frame->data() + LWS_PRE, size, LWS_WRITE_BINARY) < 0) {
        Client().Fail(EPIPE, "send");
        return false;
    }
    if (lws_partial_buffered(wsi_)) {
        libraryHeld_ = kFrameCost + frame->size();
        cost_ += libraryHeld_;
        budget_.Charge(libraryHeld_);
        // Told once it has gone, so that it stops counting.
        lws_callback_on_writable(wsi_);
        // The rest goes once the socket is writable.
        listener_.Touch(wsi_);
        if (!Client().CheckBounds())
            return false;
    }
    return true;
}

// The same rules as a chat connection's queue: a newer user list takes the
// place of one still waiting, where it waits, and a poll behind a waiting
// poll adds nothing.
void WebTransport::Keep(const Frame& frame, relay::TextKind kind) {
    if (kind == relay::TextKind::NamePoll &&
        std::any_of(outbox_.begin(), outbox_.end(), [](const Waiting& waiting) {
            return waiting.kind == relay::TextKind::NamePoll;
        }))
        return;
    auto waitingList = std::find_if(outbox_.begin(), outbox_.end(), [](const Waiting& waiting) {
        return waiting.kind == relay::TextKind::UserList;
    });
    if (kind == relay::TextKind::UserList && waitingList != outbox_.end()) {
        // In its place, as a chat connection's queue swaps it.
        Release(waitingList->frame);
        waitingList->frame = frame;
        Hold(frame);
        Client().CheckBounds();
        return;
    }
    outbox_.push_back({frame, kind});
    Hold(frame);
    if (!Client().CheckBounds())
        return;
    lws_callback_on_writable(wsi_);
    listener_.Touch(wsi_);
}

void WebTransport::Hold(const Frame& frame) {
    cost_ += kFrameCost + frame->size();
    budget_.HoldShared(frame.get(), frame->size(), kFrameCost);
}

void WebTransport::Release(const Frame& frame) {
    cost_ -= kFrameCost + frame->size();
    budget_.ReleaseShared(frame.get(), frame->size(), kFrameCost);
}

void WebTransport::SettleLibrary() {
    if (libraryHeld_ == 0 || (wsi_ && lws_partial_buffered(wsi_)))
        return;
    cost_ -= libraryHeld_;
    budget_.Refund(libraryHeld_);
    libraryHeld_ = 0;
}

void WebTransport::DropQueue() {
    for (const Waiting& waiting : outbox_)
        Release(waiting.frame);
    outbox_.clear();
    cost_ -= libraryHeld_;
    budget_.Refund(libraryHeld_);
    libraryHeld_ = 0;
}

std::size_t WebTransport::HeldTexts() const {
    return static_cast<std::size_t>(
        std::count_if(outbox_.begin(), outbox_.end(), [](const Waiting& waiting) {
            return waiting.kind == relay::TextKind::ChatText;
        }));
}

void WebTransport::SendHistory(const relay::SharedText& history, std::size_t skip) {
    if (!holding_ || !wsi_)
        return;
    holding_ = false;
    for (auto waiting = outbox_.begin(); skip > 0 && waiting != outbox_.end();) {
        if (waiting->kind != relay::TextKind::ChatText) {
            ++waiting;
            continue;
        }
        Release(waiting->frame);
        waiting = outbox_.erase(waiting);
        --skip;
    }
    Frame frame = listener_.FrameFor(history);
    outbox_.push_front({frame, relay::TextKind::ChatText});
    Hold(frame);
    if (!Client().CheckBounds())
        return;
    lws_callback_on_writable(wsi_);
    listener_.Touch(wsi_);
}

void WebTransport::Drain() {
    if (holding_)
        return;
    SettleLibrary();
    while (Client().Connected() && wsi_ && !outbox_.empty() && !lws_partial_buffered(wsi_)) {
        Frame frame = std::move(outbox_.front().frame);
        outbox_.pop_front();
        Release(frame);
        if (!Write(frame) || lws_send_pipe_choked(wsi_))
            break;
    }
    if (Client().Connected() && wsi_ && !outbox_.empty())
        lws_callback_on_writable(wsi_);
}

bool WebTransport::WantsWritable() const {
    return wsi_ && ((!holding_ && !outbox_.empty()) || lws_partial_buffered(wsi_));
}

void WebTransport::PauseReading(bool paused) {
    if (wsi_)
        listener_.PauseReading(wsi_, paused);
}

// Only a failure silences a connection whose socket the library still holds:
// the browser is told why before the socket goes.
void WebTransport::Silence() {
    DropQueue();
    if (!wsi_ || silenced_)
        return;
    silenced_ = true;
    static constexpr char kWhy[] = "too much to send";
    lws_close_reason(wsi_, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                     reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)), sizeof kWhy - 1);
}

// Said instead of the failure's reason, which Silence() then leaves alone.
void WebTransport::Kicked() {
    if (!wsi_ || silenced_)
        return;
    silenced_ = true;
    kicked_ = true;
    static constexpr char kWhy[] = "closed by the operator";
    lws_close_reason(wsi_, LWS_CLOSE_STATUS_POLICY_VIOLATION,
                     reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)), sizeof kWhy - 1);
}

void WebTransport::Shut() {
    DropQueue();
    if (!wsi_)
        return;
    lws* wsi = wsi_;
    wsi_ = nullptr;
    listener_.Release(wsi, kicked_);
}

void WebTransport::Closed(net::CloseReason why) {
    wsi_ = nullptr;
    DropQueue();
    if (listed_)
        Client().Lost(why);
    else
        Client().Silence(why);
}

} // namespace web
