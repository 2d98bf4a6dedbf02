#pragma once

#include "bench/load/Payload.h"

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// A client socket connected to 127.0.0.1:port with TCP_NODELAY, as ordinary
// chat clients set it; -1 on failure.
int ConnectLoopback(std::uint16_t port);
bool SendAll(int fd, const std::string& bytes);

struct ChatShape {
    std::uint16_t port = 0;
    int senders = 4;
    std::uint32_t texts = 100000;
    std::size_t payloadBytes = 64;
    double stallLimitSeconds = 30; // no byte from the server for this long ends the run
};

struct ChatResult {
    bool ok = false;
    std::string failure;
    double seconds = 0;
    std::uint32_t relayed = 0;
    std::int64_t maxEchoNs = 0;
    // The last text in the server's order: the log's top line.
    Stamp newest;
};

// Closed-loop chatters on 127.0.0.1: each sends "#M" + payload and sends its
// next text only when its own has come back, so two of its texts never share a
// server read. Every chatter reads all it is sent.
class ChatDriver {
  public:
    explicit ChatDriver(const ChatShape& shape);
    // The connections stay open until then, so the server sees no departure
    // while it is measured.
    ~ChatDriver();
    ChatDriver(const ChatDriver&) = delete;
    ChatDriver& operator=(const ChatDriver&) = delete;

    // Runs on the calling thread until every chatter has seen all texts.
    ChatResult Run();

  private:
    class Chat;
    std::unique_ptr<Chat> chat_;
};

} // namespace bench
