#pragma once

#include "platform/ServerSocket.h"

#include <chrono>
#include <poll.h>

namespace test {

// Runs the server's events until done() holds; false when five seconds pass first.
template <class Condition>
bool ProcessUntil(platform::ServerSocket& server, Condition done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd ready{server.EventHandle(), POLLIN, 0};
        poll(&ready, 1, 5);
        server.ProcessEvents();
    }
    return true;
}

} // namespace test
