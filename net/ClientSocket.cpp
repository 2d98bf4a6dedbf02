/*
 * Carries one connection from accept to close, passing bytes between its transport and its owner.
 * Input is charged to the flood limit, which can pause reading until Resume; output is checked
 * against the queue bounds. Failure, loss and kick all silence the transport first and defer the
 * disconnect to the owner, while Shut ends the connection without one.
 */
#include "net/ClientSocket.h"

#include "net/ServerSocket.h"

#include <cerrno>

namespace net {

ClientSocket::ClientSocket(ServerSocket& owner, Kind kind, std::unique_ptr<Transport> transport,
                           std::string peer)
    : owner_(owner), kind_(kind), transport_(std::move(transport)), peer_(std::move(peer)) {
    transport_->Attach(*this);
    ++owner.Counts().Of(kind).accepted;
    if (owner.GetLimits().floodLimit)
        flood_.emplace(TokenBucket::Clock::now());
}

ClientSocket::~ClientSocket() {
    Shut();
}

std::string ClientSocket::ReceiveText() {
    if (!connected_)
        return {};
    return transport_->Receive();
}

void ClientSocket::Charge(std::size_t bytes) {
    if (!flood_ || bytes == 0 || !connected_)
        return;
    // A time comes back only when reading must pause; the bytes already received are still
    // delivered.
    auto until = flood_->ChargeNow(bytes);
    if (!until)
        return;
    throttled_ = true;
    ++owner_.Counts().floodPauses;
    resumeAt_ = *until;
    transport_->PauseReading(true);
    owner_.Throttle(*this);
}

void ClientSocket::Resume() {
    throttled_ = false;
    if (connected_)
        transport_->PauseReading(false);
}

void ClientSocket::SendText(const SharedText& text, TextKind kind) {
    if (!connected_ || !text || text->empty())
        return;
    transport_->Send(text, kind);
}

void ClientSocket::SendText(std::string_view text, TextKind kind) {
    SendText(std::make_shared<const std::string>(text), kind);
}

bool ClientSocket::CheckBounds() {
    if (!connected_)
        return false;
    if (QueueCost() > owner_.GetLimits().maxQueuedPerConnection) {
        Fail(ENOBUFS, "send", CloseReason::QueueBound);
        return false;
    }
    // This may fail the connection being checked, if its queue is among the largest, so connected_
    // is read again afterwards.
    owner_.Budget().KeepWithinLimit();
    return connected_;
}

// Never re-enters a handler: the disconnect and the error wait until the
// running handler has returned, and nothing more is sent to this peer.
void ClientSocket::Fail(int error, const char* api, CloseReason why) {
    if (!connected_)
        return;
    // Only a plain Error is refined by errno: ECONNRESET counts as Peer, while ENOBUFS passed with
    // QueueBound stays QueueBound.
    Silence(why == CloseReason::Error ? ReasonForError(error) : why);
    owner_.Defer(*this, SocketError::Call(error, api, Where::Connection, peer_));
}

void ClientSocket::Lost(CloseReason why) {
    if (!connected_)
        return;
    Silence(why);
    owner_.Defer(*this, SocketError{});
}

void ClientSocket::Kick() {
    if (!connected_)
        return;
    // Must come before Lost, which silences the transport.
    transport_->Kicked();
    Lost(CloseReason::Kicked);
}

void ClientSocket::Silence(CloseReason why) {
    // Read before StopAll clears it, so the transport is silenced once at most.
    bool wasConnected = connected_;
    StopAll(why);
    if (wasConnected)
        transport_->Silence();
}

void ClientSocket::Shut() {
    // Counts as Stopped only if still connected; an earlier reason stands.
    StopAll(CloseReason::Stopped);
    disconnectRaised_ = true;
    transport_->Shut();
}

void ClientSocket::StopAll(CloseReason why) {
    if (connected_)
        owner_.Counts().Closed(kind_, why);
    connected_ = false;
    // The owner must drop its throttle entry before this object goes away.
    if (throttled_) {
        throttled_ = false;
        owner_.Unthrottle(*this);
    }
}

} // namespace net
