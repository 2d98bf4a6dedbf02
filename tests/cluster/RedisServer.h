#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace test {

class ChildProcess;

// Debian's redis-server on 127.0.0.1 for one test, with nothing kept on disk.
// Stopped and started again on the same port to play an outage.
class RedisServer {
  public:
    // A port that nothing listens on now; the server is not started.
    RedisServer();
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    // Starts it and waits until it answers; throws when it does not.
    void Start();
    // Shuts it down (SIGTERM) and waits for its exit.
    void Stop();

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& room = "") const;

    // Runs one command on a connection of its own; the reply as text
    // (strings, status and errors as they are, integers in decimal), or
    // "(nil)" / "(array N)" for those.
    std::string Command(const char* format, ...);

  private:
    // Whether our own server answered on port_.
    bool StartOnce();

    uint16_t port_ = 0;
    bool started_ = false;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace test
