#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace test {

using namespace std::chrono_literals;

// A loopback listener that the test drives by hand, one client at a time, to
// send the client exactly the bytes a case needs.
class ScriptedServer {
  public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t Port() const { return port_; }
    bool Accept(std::chrono::milliseconds timeout = 10s);
    bool Send(std::string_view bytes);
    // Receives until `received` holds at least `size` bytes, the client closes
    // or the deadline passes.
    bool ReceiveAtLeast(size_t size, std::chrono::milliseconds timeout = 10s);
    // True once the client has closed its side.
    bool WaitForClose(std::chrono::milliseconds timeout = 10s);
    void CloseClient();
    void CloseListener();

    std::string received;

  private:
    bool ReceiveSome(std::chrono::steady_clock::time_point deadline);

    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    bool closedByClient_ = false;
};

} // namespace test
