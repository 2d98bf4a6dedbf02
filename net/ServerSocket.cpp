#include "net/ServerSocket.h"

#include "net/ListenSocket.h"
#include "net/SendBatch.h"
#include "net/TcpTransport.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

// ownLoop_ is the first member declared and so the last destroyed, after the acceptor, the timer
// and the connections built on the loop.
ServerSocket::ServerSocket() : ServerSocket(*new Loop) {
    // Delegation cannot name a member, so the loop is adopted here.
    ownLoop_.reset(&loop_);
}

ServerSocket::ServerSocket(Loop& loop)
    : loop_(loop), chat_(
                       loop, Where::ChatListener,
                       [this](int fd, const sockaddr_storage& peer) { Accepted(fd, peer); },
                       [this](const SocketError& error) { Report(error); }),
      throttleTimer_(loop, [this] { ResumeDue(); }), sends_(SendBatch::Create()) {
    budget_.Join(*this);
    endOfPass_ = loop_.AddEndOfPass([this] { EndOfPass(); });
}

ServerSocket::~ServerSocket() {
    Close();
    loop_.RemoveEndOfPass(endOfPass_);
    budget_.Leave(*this);
}

void ServerSocket::Open() {
    chat_.Open(Address, static_cast<uint16_t>(Port));
}

void ServerSocket::Close() {
    ++generation_;
    // deferred_, the send batch and throttled_ hold plain pointers to connections or their
    // transports, so all are emptied along with the list.
    deferred_.clear();
    if (sends_)
        sends_->Clear();
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        (*it)->Shut();
    // A handler further up the stack may still use these objects, so inside a pass they are only
    // moved aside. Outside one, clearing clients_ destroys them.
    if (loop_.InPass()) {
        for (auto& client : clients_)
            retired_.push_back(std::move(client));
    }
    clients_.clear();
    throttled_.clear();
    throttleTimer_.Cancel();
    chat_.Close();
    budget_.TrimIfDrained();
}

void ServerSocket::SetLimits(const Limits& limits) {
    limits_ = limits;
    rate_ = ConnectRate(limits);
    budget_.SetLimit(limits.maxQueued);
    // A limit set below what is already queued closes connections now, largest queue first, rather
    // than at the next send.
    budget_.KeepWithinLimit();
}

void ServerSocket::Batch(const std::function<void()>& work) {
    loop_.RunAsPass(work);
}

bool ServerSocket::Batching() const {
    // Outside a pass no EndOfPass would follow to submit what was added, so the send must go at
    // once.
    return loop_.InPass() && sends_ && sends_->Working();
}

bool ServerSocket::Admits(const sockaddr_storage& peer, ClientSocket::Kind kind) {
    auto now = ConnectRate::Clock::now();
    if (!rate_.Admit(peer, now)) {
        counters_.Refused(kind, CloseReason::ConnectRate);
        if (auto refused = rate_.DueReport(peer, now); refused && OnNotice)
            OnNotice(rate_.ReportLine(peer, *refused));
        return false;
    }
    if (Admit && !Admit(peer, kind)) {
        counters_.Refused(kind, CloseReason::Banned);
        return false;
    }
    return true;
}

void ServerSocket::Accepted(int fd, const sockaddr_storage& peer) {
    if (!Admits(peer, ClientSocket::Kind::Chat)) {
        // No transport holds the descriptor yet, so it has to be closed here.
        close(fd);
        return;
    }
    // Every message is whole when it is sent. With Nagle, a sender's own
    // copy waited for its delayed ACK (about 40 ms), and two messages could
    // share one segment and be read as one by a client.
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    Add(std::make_unique<ClientSocket>(*this, ClientSocket::Kind::Chat,
                                       std::make_unique<TcpTransport>(loop_, budget_, fd),
                                       PeerText(peer)),
        peer);
}

bool ServerSocket::Add(std::unique_ptr<ClientSocket> client, const sockaddr_storage&) {
    // Watching starts before listing: if it fails, the connection is destroyed on return without
    // having raised an event.
    if (int error = client->GetTransport().Start()) {
        Report(SocketError::Call(error, "epoll_ctl", Where::Connection, client->Peer()));
        return false;
    }
    ClientSocket& added = *client;
    clients_.push_back(std::move(client));
    Raise(OnClientConnect, added);
    RunDeferred();
    return true;
}

void ServerSocket::Drop(ClientSocket& client) {
    client.Shut();
    auto listed = std::find_if(clients_.begin(), clients_.end(),
                               [&client](const auto& owned) { return owned.get() == &client; });
    if (listed == clients_.end())
        return;
    // A running handler may still hold it.
    if (loop_.InPass())
        retired_.push_back(std::move(*listed));
    clients_.erase(listed);
    DescriptorFreed();
}

bool ServerSocket::RaiseRead(ClientSocket& client) {
    Raise(OnClientRead, client);
    // Reading client here relies on the pass, in which Close() and Drop() retire the object
    // instead of destroying it.
    return client.Connected();
}

// The departing connection is still listed but no longer connected while its
// handler runs, so a poll from the handler skips it and cannot close it again.
void ServerSocket::CloseWithEvent(ClientSocket& client, CloseReason why) {
    if (!client.TakeDisconnect())
        return;
    client.Silence(why);
    uint64_t before = generation_;
    Raise(OnClientDisconnect, client);
    if (before == generation_)
        client.Shut();
}

void ServerSocket::Defer(ClientSocket& client, SocketError error) {
    deferred_.push_back({&client, std::move(error)});
    // With no pass running, waking the loop brings one whose end runs RunDeferred.
    if (!loop_.InPass())
        loop_.Wake();
}

void ServerSocket::RunDeferred() {
    while (!deferred_.empty()) {
        // Taken out before any handler runs, since a handler may defer more failures or empty the
        // queue through Close().
        Failure failure = std::move(deferred_.front());
        deferred_.pop_front();
        uint64_t before = generation_;
        CloseWithEvent(*failure.client);
        if (before == generation_ && !failure.error.Empty())
            Report(failure.error);
    }
}

void ServerSocket::Raise(const SocketEvent& handler, ClientSocket& client) {
    if (handler) {
        try {
            handler(client);
        } catch (const std::exception& error) {
            Report(SocketError::Message(error.what(), Where::Connection, client.Peer()));
        } catch (...) {
            Report(SocketError::Message("Unknown exception", Where::Connection, client.Peer()));
        }
    }
    // Also reached after an exception, so what the handler sent before throwing still goes out.
    SubmitSends();
}

void ServerSocket::EndOfPass() {
    // Closes the pass deferred outside any connection's handler (a kick from
    // the control socket or a window's menu) come first, so that the poll
    // they ask for leaves in this pass, not whenever the next one runs.
    RunDeferred();
    if (OnEventsHandled) {
        try {
            OnEventsHandled();
        } catch (const std::exception& error) {
            Report(SocketError::Message(error.what()));
        } catch (...) {
            Report(SocketError::Message("Unknown exception"));
        }
    }
    // And what the error reports sent, if anything.
    SubmitSends();
    RunDeferred();
    retired_.clear();
    FreeClosed();
    budget_.TrimIfDrained();
}

void ServerSocket::SubmitSends() {
    if (sends_ && !sends_->Empty())
        sends_->Submit();
}

void ServerSocket::Report(const SocketError& error) {
    if (!OnError)
        return;
    // Raise calls this from its catch blocks, where a second exception would escape into the loop.
    try {
        OnError(error);
    } catch (...) {
        // The error report itself failed; there is nowhere left to tell.
    }
}

void ServerSocket::FreeClosed() {
    auto closed = [](const std::unique_ptr<ClientSocket>& client) { return client->Handle() < 0; };
    // CloseWithEvent shuts a connection but leaves it listed; a negative handle marks it for
    // removal here.
    if (std::erase_if(clients_, closed) > 0)
        DescriptorFreed();
}

void ServerSocket::DescriptorFreed() {
    chat_.Resume();
    for (Acceptor* acceptor : acceptors_)
        acceptor->Resume();
}

std::size_t ServerSocket::LargestQueue() const {
    ClientSocket* largest = LargestQueueOf(clients_);
    return largest ? largest->QueueCost() : 0;
}

void ServerSocket::CloseLargestQueue() {
    if (ClientSocket* largest = LargestQueueOf(clients_))
        largest->Fail(ENOBUFS, "send", CloseReason::TotalBound);
}

void ServerSocket::Throttle(ClientSocket& client) {
    if (std::find(throttled_.begin(), throttled_.end(), &client) == throttled_.end())
        throttled_.push_back(&client);
    // Armed even if client was listed already, as its ResumeAt() may have changed.
    ArmThrottleTimer();
}

void ServerSocket::Unthrottle(ClientSocket& client) {
    // The timer stays armed; if it fires with nobody due, ResumeDue just sets it anew.
    std::erase(throttled_, &client);
}

void ServerSocket::ResumeDue() {
    auto now = TokenBucket::Clock::now();
    std::vector<ClientSocket*> due;
    // Due connections leave the list before any is resumed, because Resume may throttle again and
    // change the list. With waits ending at 100, 250 and 300 and now at 250, the first two resume
    // and the timer is set for 300.
    std::erase_if(throttled_, [&](ClientSocket* client) {
        if (client->ResumeAt() > now)
            return false;
        due.push_back(client);
        return true;
    });
    for (ClientSocket* client : due)
        client->Resume();
    ArmThrottleTimer();
}

// One timer for the earliest end of the throttled connections' waits.
void ServerSocket::ArmThrottleTimer() {
    auto earliest = std::min_element(
        throttled_.begin(), throttled_.end(),
        [](ClientSocket* a, ClientSocket* b) { return a->ResumeAt() < b->ResumeAt(); });
    if (earliest == throttled_.end())
        throttleTimer_.Cancel();
    else
        throttleTimer_.ArmAt((*earliest)->ResumeAt());
}

} // namespace net
