#pragma once

#include "tests/robust/DaemonProcess.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// A non-blocking chat client on 127.0.0.1, for tests that drive many at once
// from one loop. What arrives goes to OnData; what is queued goes out as the
// socket takes it.
class Peer {
  public:
    // Starts connecting without waiting. A small receiveBuffer keeps the
    // window small, so the server's output backs up sooner. from, when
    // given, is the loopback address it connects from ("127.0.0.2").
    explicit Peer(uint16_t port, int receiveBuffer = 0, const char* from = nullptr);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::function<void(std::string_view)> OnData;

    int Handle() const { return fd_; }
    void Queue(std::string_view bytes);
    bool HasOutput() const { return sent_ < out_.size(); }
    // Writes what the socket takes now.
    void Flush();
    // Reads everything that has arrived.
    void ReadAvailable();
    std::size_t ReceivedBytes() const { return received_; }

    // The stream ended: orderly, by a reset, or by a failed send.
    bool Ended() const { return ended_; }

    void Close();
    // Closes with a reset (SO_LINGER 0) instead of an orderly end.
    void Reset();

  private:
    int fd_ = -1;
    std::string out_;
    std::size_t sent_ = 0;
    std::size_t received_ = 0;
    bool ended_ = false;
};

// One round for every open peer: waits up to waitMs for something to happen,
// then flushes and reads whatever is ready.
void PumpPeers(const std::vector<Peer*>& peers, int waitMs);

// Pumps until done() holds; false when the deadline passes first.
template <class Condition>
bool PumpUntil(const std::vector<Peer*>& peers, Condition done, Clock::time_point deadline) {
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        PumpPeers(peers, 10);
    }
    return true;
}

// Whether one more client may start connecting while these are under way.
// The server's listen backlog is small: a burst of handshakes beyond it
// leaves clients that look connected but that the server never hears of
// (the kernel completes them with SYN cookies, then drops them while the
// accept queue is full), so at most a few may wait for their first poll.
bool MayConnectAnother(const std::vector<Peer*>& started);

// Waits for each peer in turn to get its first poll, so that all of them are
// accepted, in this order, before anything else is sent.
bool AcceptedInTurn(const std::vector<Peer*>& peers, Clock::time_point deadline);

} // namespace test
