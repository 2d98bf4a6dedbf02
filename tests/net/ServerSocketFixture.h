#pragma once

#include "net/ClientSocket.h"
#include "net/ServerSocket.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ProcessUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test {

// A listener on a port of the system's choice whose events are written to
// one log, in the order they were raised: "connect 0", "read 0 abc",
// "disconnect 0", "error <text>". The read handler takes all waiting bytes.
class ServerSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.OnClientConnect = [this](net::ClientSocket& client) { Note("connect", client); };
        server.OnClientRead = [this](net::ClientSocket& client) {
            std::string text = client.ReceiveText();
            Note("read", client, " " + text);
        };
        server.OnClientDisconnect = [this](net::ClientSocket& client) {
            Note("disconnect", client);
        };
        server.OnError = [this](const net::SocketError& error) {
            log.push_back("error " + error.Text());
        };
        server.Port = 0;
        server.Open();
        port = server.BoundPort();
    }

    // Connects a client and runs events until the listener has raised its connect.
    std::unique_ptr<LoopbackClient> Connect(int receiveBuffer = 0) {
        auto client = std::make_unique<LoopbackClient>(port, receiveBuffer);
        int listed = server.ActiveConnections();
        EXPECT_TRUE(ProcessUntil(server, [&] { return server.ActiveConnections() > listed; }));
        return client;
    }

    bool ProcessUntilLogged(std::size_t entries) {
        return ProcessUntil(server, [&] { return log.size() >= entries; });
    }

    int IndexOf(const net::ClientSocket& client) {
        for (int i = 0; i < server.ActiveConnections(); ++i) {
            if (&server.Client(i) == &client)
                return i;
        }
        return -1;
    }

    void Note(const std::string& event, const net::ClientSocket& client,
              const std::string& detail = {}) {
        log.push_back(event + " " + std::to_string(IndexOf(client)) + detail);
    }

    net::ServerSocket server;
    uint16_t port = 0;
    std::vector<std::string> log;
};

} // namespace test
