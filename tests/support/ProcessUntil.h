#pragma once

#include "net/ServerSocket.h"

#include <chrono>
#include <initializer_list>
#include <poll.h>
#include <vector>

namespace test {

// Runs the server's events until done() holds; false when the limit passes
// first. Between rounds it sleeps until the server or one of the clients'
// descriptors in alsoWake has something to do.
template <class Condition>
bool ProcessUntil(net::ServerSocket& server, Condition done,
                  std::initializer_list<int> alsoWake = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::vector<pollfd> watched{{server.EventHandle(), POLLIN, 0}};
    for (int fd : alsoWake)
        watched.push_back({fd, POLLIN, 0});
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        poll(watched.data(), watched.size(), 5);
        server.ProcessEvents();
    }
    return true;
}

} // namespace test
