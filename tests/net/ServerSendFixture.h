#pragma once

#include "tests/net/ServerSocketFixture.h"

#include <cstddef>
#include <memory>
#include <poll.h>
#include <string>

namespace test {

inline relay::SharedText Shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// Bytes that differ from message to message, so a lost, doubled or
// reordered piece shows in a comparison.
inline std::string Numbered(int number, std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((number * 31 + i * 7 + i / 251) & 0xff);
    return text;
}

class ServerSendTest : public ServerSocketTest {
  protected:
    // Like the relay: every listed connection that is still connected gets it.
    void Broadcast(const relay::SharedText& message) {
        for (int i = 0; i < server.ActiveConnections(); ++i) {
            if (server.Connections(i).Connected())
                server.Connections(i).SendText(message);
        }
    }

    bool ReceiveAll(LoopbackClient& client, std::size_t size) {
        return ProcessUntil(server,
                            [&] {
                                client.Poll();
                                return client.Received().size() >= size || client.Ended();
                            },
                            {client.Handle()});
    }

    // The listener's own view of the connection has seen the reset.
    static bool WaitForReset(net::ClientSocket& socket) {
        pollfd ready{socket.Handle(), POLLIN, 0};
        return poll(&ready, 1, 5000) == 1 && (ready.revents & (POLLERR | POLLHUP));
    }
};

} // namespace test
