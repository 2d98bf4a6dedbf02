#pragma once

#include "tests/e2e/ServerProcess.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace e2e {

// A chat client over loopback that sends raw bytes and keeps every byte it
// receives, in order.
class ChatPeer {
  public:
    // Connects to address (numeric IPv4 or IPv6); throws when refused.
    explicit ChatPeer(uint16_t port, const std::string& address = "127.0.0.1");
    ~ChatPeer();
    ChatPeer(const ChatPeer&) = delete;
    ChatPeer& operator=(const ChatPeer&) = delete;

    void Send(std::string_view bytes);
    // Reads until at least size bytes have arrived in all; false on timeout or end of stream.
    bool WaitReceived(std::size_t size, Clock::time_point deadline);
    // Reads until the server closes the connection; false on timeout.
    bool WaitClosed(Clock::time_point deadline);
    void Close();
    // "ADDRESS:PORT" of this end, as the server's log names it.
    std::string LocalEndpoint() const;

    const std::string& Received() const { return received_; }

  private:
    // One read; false at end of stream or on timeout.
    bool ReadSome(Clock::time_point deadline);

    int fd_ = -1;
    bool ended_ = false;
    std::string received_;
};

} // namespace e2e
