#pragma once

#include "platform/Connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A socket failure; what() is the text the operator sees.
class ESocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "Windows socket error: <strerror> (<errno>), on API '<api>'"
std::string SocketErrorText(int error, const char* api);
// "Asynchronous socket error <errno>"
std::string AsyncSocketErrorText(int error);

class ClientSocket;

// Event-driven TCP listener: non-blocking IPv4 sockets in one epoll set.
// Nothing happens on its own: the owner watches EventHandle() and calls
// ProcessEvents(), which raises the events on the calling thread.
class ServerSocket : public ConnectionList {
  public:
    using SocketEvent = std::function<void(ClientSocket&)>;
    using ErrorEvent = std::function<void(const std::string& message)>;

    // An output queue longer than this closes its connection like a failed send.
    static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

    ServerSocket();
    ~ServerSocket() override;
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    SocketEvent OnClientConnect;
    SocketEvent OnClientRead;
    SocketEvent OnClientDisconnect;
    // Every failure raised while events are handled (a handler's exception
    // included) ends up here, once, after that event's handling.
    ErrorEvent OnError;

    // Only the low 16 bits are used; 0 lets the system pick.
    int32_t Port = 0;
    bool Active() const;
    // Opens the listener on 0.0.0.0:Port. Throws ESocketError; no effect when active.
    void Open();
    // Closes every connection, last first, raising no event and sending nothing.
    void Close();
    // The port actually bound while active, 0 otherwise.
    uint16_t BoundPort() const;

    int ActiveConnections() const override;
    Connection& Connections(int index) override;
    ClientSocket& Client(int index);

    // Readable whenever ProcessEvents() has something to do. Valid for the
    // object's whole life.
    int EventHandle() const;
    // Handles what is ready now, without blocking.
    void ProcessEvents();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class ClientSocket;
};

} // namespace platform
