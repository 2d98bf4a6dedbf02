#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct epoll_event;

namespace bench {

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t NowNs();

// Raises the open-file soft limit to the hard limit and returns the new limit.
std::uint64_t RaiseFileLimit();

struct SwarmPacing {
    // Connections opened but not yet known to the server.
    std::size_t maxPending = 256;
    // Known once the server has sent something (its name poll) rather than
    // once the handshake is done: a server with a short accept queue leaves
    // a silent client that overflowed it connected on our side only.
    bool waitGreeting = false;
    // Urgent clients acknowledge each read at once (TCP_QUICKACK). Ordinary
    // clients do not, so it is off unless asked for.
    bool quickAck = false;
};

class SwarmHandler {
  public:
    virtual ~SwarmHandler() = default;
    virtual void Connected(std::size_t /*client*/) {}
    virtual void Received(std::size_t client, std::string_view bytes, std::int64_t atNs) = 0;
};

// Many client connections to one loopback port, driven by one epoll set on
// the calling thread. Connections are opened a few hundred at a time so that
// a burst of thousands does not overrun the server's accept backlog.
class Swarm {
  public:
    explicit Swarm(std::uint16_t port, SwarmPacing pacing = {});
    ~Swarm();
    Swarm(const Swarm&) = delete;
    Swarm& operator=(const Swarm&) = delete;

    // Adds count clients; they connect while the swarm is pumped. Urgent
    // clients are looked at every few events, so that a closed-loop sender
    // is not kept waiting behind a thousand receivers' reads.
    // A port other than 0 sends these clients to another server (a second
    // node of a shared room).
    void Open(std::size_t count, bool urgent = false, std::uint16_t port = 0);
    std::size_t Size() const { return clients_.size(); }
    std::size_t ConnectedCount() const { return connected_; }
    // Every client that has not left is connected.
    bool AllConnected() const { return connected_ + left_ == clients_.size(); }

    // Closes a connected client, with a reset when asked. It counts as gone.
    void Leave(std::size_t client, bool reset);

    // Writes now what the socket takes and keeps the rest for later, in order.
    void Send(std::size_t client, std::string_view bytes);

    // Handles the events that arrive within timeoutMs.
    void Pump(int timeoutMs, SwarmHandler& handler);
    // Pumps until done() holds or the deadline passes; false on the deadline
    // or when a connection failed.
    bool PumpUntil(SwarmHandler& handler, const std::function<bool()>& done,
                   std::int64_t deadlineNs, int stepMs = 10);

    std::int64_t LastReceiveNs() const { return lastReceiveNs_; }
    std::uint64_t BytesReceived() const { return bytesReceived_; }
    // A refused, reset or closed connection spoils any measurement, unless
    // closes are counted instead: then a connection the server closes or
    // resets counts as gone, and only a failed connect spoils it.
    void CountClosed() { countClosed_ = true; }
    std::size_t ClosedCount() const { return closed_; }
    bool IsOpen(std::size_t client) const { return clients_[client].fd >= 0; }
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

  private:
    struct Client {
        int fd = -1;
        bool connecting = false;
        bool greeted = false;
        bool urgent = false;
        std::uint16_t port = 0;
        std::string out;
        std::size_t outAt = 0;
    };

    void StartConnects();
    void Known(std::size_t index);
    void FinishConnect(std::size_t index, SwarmHandler& handler);
    void ReadFrom(std::size_t index, SwarmHandler& handler);
    void Flush(std::size_t index);
    void Watch(std::size_t index, bool writable);
    int EpollOf(std::size_t index) const { return clients_[index].urgent ? urgent_ : epoll_; }
    void Handle(const epoll_event& event, SwarmHandler& handler);
    void PumpUrgent(SwarmHandler& handler);
    void Fail(std::size_t index, const std::string& what, int error);

    std::uint16_t port_;
    SwarmPacing pacing_;
    int epoll_ = -1;
    // Holds the urgent clients; itself a member of epoll_.
    int urgent_ = -1;
    std::vector<Client> clients_;
    std::size_t nextToStart_ = 0;
    std::size_t pending_ = 0;
    std::size_t connected_ = 0;
    std::size_t left_ = 0;
    bool countClosed_ = false;
    std::size_t closed_ = 0;
    std::int64_t lastReceiveNs_ = 0;
    std::uint64_t bytesReceived_ = 0;
    std::string error_;
    std::vector<char> buffer_;
};

} // namespace bench
