#pragma once

#include "net/Acceptor.h"
#include "net/ClientSocket.h"
#include "net/ConnectRate.h"
#include "net/Counters.h"
#include "net/Limits.h"
#include "net/Loop.h"
#include "net/QueueBudget.h"
#include "net/SocketError.h"
#include "relay/Connection.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace net {

class SendBatch;

// The server's connections, every kind in one list in accept order, and the
// chat port's listener. Nothing happens on its own: the loop's owner watches
// EventHandle() and calls ProcessEvents(), which raises the events on the
// calling thread. Other listeners (the web page's) hand their connections
// to Add() and so share the events, the limits and the one queue budget.
class ServerSocket final : public relay::ConnectionList, QueueBudget::Spender {
  public:
    using SocketEvent = std::function<void(ClientSocket&)>;
    using ErrorEvent = std::function<void(const SocketError& error)>;
    // Whether a new connection may stay; a refused one is closed at once,
    // before any event.
    using Admission = std::function<bool(const sockaddr_storage& peer, ClientSocket::Kind kind)>;

    // With a loop of its own.
    ServerSocket();
    explicit ServerSocket(Loop& loop);
    ~ServerSocket() override;
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    SocketEvent OnClientConnect;
    SocketEvent OnClientRead;
    SocketEvent OnClientDisconnect;
    // Raised once at the end of each pass of the loop and each Batch(),
    // still inside it, so that what it sends goes out with the pass's other sends.
    std::function<void()> OnEventsHandled;
    // Every failure raised while events are handled (a handler's exception
    // included) ends up here, once, after that event's handling.
    ErrorEvent OnError;
    // Lines for the operator's journal that are not errors: connects
    // refused past the rate of their address, one line per address a second.
    std::function<void(const std::string& line)> OnNotice;
    // Asked after the connect rate, for each new connection.
    Admission Admit;

    // Only the low 16 bits are used; 0 lets the system pick.
    int32_t Port = 0;
    // A numeric IPv4 or IPv6 address; "::" listens on both families.
    std::string Address = "0.0.0.0";
    // Connections accepted from now on get the flood limit as set here; the
    // queue bounds apply at once.
    void SetLimits(const Limits& limits);
    const Limits& GetLimits() const { return limits_; }
    // Memory held by all output queues together.
    std::size_t QueuedMemory() const { return budget_.Used(); }
    // Accepts, closes by reason and flood pauses of every kind so far.
    const Counters& Counts() const { return counters_; }
    Counters& Counts() { return counters_; }
    QueueBudget& Budget() { return budget_; }
    bool Active() const { return chat_.Active(); }
    // Opens the chat listener on Address:Port. Throws ESocketError; no effect when active.
    void Open();
    // Closes the chat listener and every connection of every kind, last
    // first, raising no event and sending nothing.
    void Close();
    // The chat port actually bound while active, 0 otherwise.
    uint16_t BoundPort() const { return chat_.BoundPort(); }

    int ActiveConnections() const override { return static_cast<int>(clients_.size()); }
    relay::Connection& Connections(int index) override { return Client(index); }
    ClientSocket& Client(int index) {
        // at(): a loop that outlives a Close() from inside it fails loudly, not wildly.
        return *clients_.at(static_cast<std::size_t>(index));
    }

    Loop& EventLoop() { return loop_; }
    // Readable whenever ProcessEvents() has something to do: the loop's handle.
    int EventHandle() const { return loop_.Handle(); }
    // One pass of the loop: handles what is ready now, without blocking.
    void ProcessEvents() { loop_.ProcessEvents(); }
    // Runs work as an event handler runs: its sends go out together after it,
    // and the connections that failed meanwhile are closed after it.
    void Batch(const std::function<void()>& work);

    // For listeners and transports.
    // Whether a new connection may stay: within its address's connect rate
    // and admitted by Admit. A refused one is closed by the caller at once.
    bool Admits(const sockaddr_storage& peer, ClientSocket::Kind kind);
    // Lists a new connection and raises its connect; false when it was
    // refused or could not be watched (the connection is then gone).
    bool Add(std::unique_ptr<ClientSocket> client, const sockaddr_storage& peer);
    // Lets the connection go at once, raising no event, as Close() does.
    void Drop(ClientSocket& client);
    // Raises a read; true when the handler took the input.
    bool RaiseRead(ClientSocket& client);
    // Raises the disconnect once, then lets the connection's socket go;
    // why is counted when it was still connected.
    void CloseWithEvent(ClientSocket& client, CloseReason why = CloseReason::Peer);
    void Defer(ClientSocket& client, SocketError error);
    void RunDeferred();
    void Report(const SocketError& error);
    // Reading from client waits until then; one timer serves every wait.
    void Throttle(ClientSocket& client);
    void Unthrottle(ClientSocket& client);
    // Inside event handling, TCP sends wait for the running handler to
    // return and then go out together; null or false: each goes at once.
    SendBatch* Sends() const { return sends_.get(); }
    bool Batching() const;
    // Another listener's acceptor, resumed like the chat port's when a
    // descriptor is freed.
    void AddAcceptor(Acceptor& acceptor) { acceptors_.push_back(&acceptor); }
    void RemoveAcceptor(Acceptor& acceptor) { std::erase(acceptors_, &acceptor); }
    // Accepting may go on after a rest.
    void DescriptorFreed();
    // Bumped by every Close(), so that work begun before it stops after it.
    uint64_t Generation() const { return generation_; }

  private:
    struct Failure {
        ClientSocket* client;
        SocketError error;
    };

    void Accepted(int fd, const sockaddr_storage& peer);
    void Raise(const SocketEvent& handler, ClientSocket& client);
    void EndOfPass();
    void FreeClosed();
    void ResumeDue();
    void ArmThrottleTimer();
    void SubmitSends();

    std::size_t LargestQueue() const override;
    void CloseLargestQueue() override;

    std::unique_ptr<Loop> ownLoop_;
    Loop& loop_;
    // Until SetLimits, no connect rate: the rate is the settings' policy,
    // which Start applies.
    Limits limits_{.connectRate = 0};
    ConnectRate rate_{limits_};
    Counters counters_;
    // Declared before anything that holds a queue.
    QueueBudget budget_;
    Acceptor chat_;
    Timer throttleTimer_;
    int endOfPass_ = 0;
    uint64_t generation_ = 0;
    std::vector<std::unique_ptr<ClientSocket>> clients_;
    // Closed by Close() while a pass ran; the pass may still hold their events.
    std::vector<std::unique_ptr<ClientSocket>> retired_;
    std::deque<Failure> deferred_;
    std::vector<ClientSocket*> throttled_;
    std::vector<Acceptor*> acceptors_;
    // Null: plain sends.
    std::unique_ptr<SendBatch> sends_;
};

} // namespace net
