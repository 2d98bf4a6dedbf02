#pragma once

#include "net/Limits.h"
#include "net/QueueBudget.h"
#include "net/SocketError.h"
#include "relay/Connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace net {

class ClientSocket;

// Event-driven TCP listener: non-blocking IPv4 or IPv6 sockets in one epoll set.
// Nothing happens on its own: the owner watches EventHandle() and calls
// ProcessEvents(), which raises the events on the calling thread.
class ServerSocket : public relay::ConnectionList {
  public:
    using SocketEvent = std::function<void(ClientSocket&)>;
    using ErrorEvent = std::function<void(const std::string& message)>;

    ServerSocket();
    ~ServerSocket() override;
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    SocketEvent OnClientConnect;
    SocketEvent OnClientRead;
    SocketEvent OnClientDisconnect;
    // Raised once at the end of each ProcessEvents() pass and each Batch(),
    // still inside it, so that what it sends goes out with the pass's other sends.
    std::function<void()> OnEventsHandled;
    // Every failure raised while events are handled (a handler's exception
    // included) ends up here, once, after that event's handling.
    ErrorEvent OnError;

    // Only the low 16 bits are used; 0 lets the system pick.
    int32_t Port = 0;
    // A numeric IPv4 or IPv6 address; "::" listens on both families.
    std::string Address = "0.0.0.0";
    // Connections accepted from now on get the flood limit as set here; the
    // queue bounds apply at once.
    void SetLimits(const Limits& limits);
    const Limits& GetLimits() const;
    // Memory held by all output queues together, this listener's and those
    // of any other that counts in its budget.
    std::size_t QueuedMemory() const;
    // Where another listener counts its queues so that the total bound
    // covers both; the bound is this listener's.
    QueueBudget& Budget();
    bool Active() const;
    // Opens the listener on Address:Port. Throws ESocketError; no effect when active.
    void Open();
    // Closes every connection, last first, raising no event and sending nothing.
    void Close();
    // The port actually bound while active, 0 otherwise.
    uint16_t BoundPort() const;

    int ActiveConnections() const override;
    relay::Connection& Connections(int index) override;
    ClientSocket& Client(int index);

    // Readable whenever ProcessEvents() has something to do. Valid for the
    // object's whole life.
    int EventHandle() const;
    // Handles what is ready now, without blocking.
    void ProcessEvents();
    // Runs work as an event handler runs: its sends go out together after it,
    // and the connections that failed meanwhile are closed after it.
    void Batch(const std::function<void()>& work);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class ClientSocket;
};

} // namespace net
