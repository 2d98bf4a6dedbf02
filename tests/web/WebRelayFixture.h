#pragma once

#include "net/ClientSocket.h"
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "relay/UserList.h"
#include "tests/support/FakeRelay.h"
#include "tests/web/WebPeer.h"
#include "web/JoinedConnections.h"
#include "web/WebConnection.h"
#include "web/WebListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace test {

// A chat listener and a web listener feeding one real relay, as the server
// runs them, with every error report kept.
class WebRelayFixture : public ::testing::Test {
  protected:
    explicit WebRelayFixture(web::WebListener::Limits limits = {}, net::Limits clientLimits = {})
        : web_(std::make_unique<web::WebListener>(limits)) {
        connections_.Join(tcp_);
        connections_.Join(*web_);
        web_->ShareBudget(tcp_.Budget());
        tcp_.SetLimits(clientLimits);
        web_->SetLimits(clientLimits);
        relay_ = std::make_unique<relay::Relay>(connections_, users_, log_);
        tcp_.OnClientConnect = [this](relay::Connection& c) { relay_->ClientConnect(c); };
        tcp_.OnClientRead = [this](relay::Connection& c) { relay_->ClientRead(c); };
        tcp_.OnClientDisconnect = [this](relay::Connection& c) { relay_->ClientDisconnect(c); };
        tcp_.OnEventsHandled = [this] { relay_->EventsHandled(); };
        tcp_.OnError = [this](const std::string& message) { errors_.push_back(message); };
        web_->OnClientConnect = [this](relay::Connection& c) {
            ++webConnects_;
            relay_->ClientConnect(c);
        };
        web_->OnClientRead = [this](relay::Connection& c) { relay_->ClientRead(c); };
        web_->OnClientDisconnect = [this](relay::Connection& c) {
            ++webDisconnects_;
            relay_->ClientDisconnect(c);
        };
        web_->OnEventsHandled = [this] { relay_->EventsHandled(); };
        web_->OnError = [this](const std::string& message) { errors_.push_back(message); };
        tcp_.Port = 0;
        tcp_.Open();
        web_->Port = 0;
        web_->Open();
    }

    uint16_t WebPort() const { return web_->BoundPort(); }
    uint16_t ChatPort() const { return tcp_.BoundPort(); }

    // Runs both listeners until done() holds; false when the limit passes first.
    template <class Condition>
    bool Run(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (WebPeer* peer : peers_)
                peer->Poll();
            for (LoopbackClient* client : clients_)
                client->Poll();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            pollfd watched[] = {{tcp_.EventHandle(), POLLIN, 0}, {web_->EventHandle(), POLLIN, 0}};
            poll(watched, 2, 5);
            tcp_.ProcessEvents();
            web_->ProcessEvents();
        }
    }

    // A browser stand-in that is upgraded and has answered its first poll.
    WebPeer& JoinWeb(const std::string& name, WebPeer::Options options = {}) {
        WebPeer& peer = AddPeer(options);
        EXPECT_TRUE(Run([&] { return peer.Has("#N"); })) << "no poll for " << name;
        peer.Send("#N" + name);
        EXPECT_TRUE(Run([&] { return Listed(name); })) << name << " not listed";
        return peer;
    }

    WebPeer& AddPeer(WebPeer::Options options = {}) {
        ownedPeers_.push_back(std::make_unique<WebPeer>(WebPort(), options));
        peers_.push_back(ownedPeers_.back().get());
        return *ownedPeers_.back();
    }

    LoopbackClient& JoinChat(const std::string& name, int receiveBuffer = 0) {
        ownedClients_.push_back(std::make_unique<LoopbackClient>(ChatPort(), receiveBuffer));
        LoopbackClient& client = *ownedClients_.back();
        clients_.push_back(&client);
        EXPECT_TRUE(Run([&] { return client.Received().find("#N") != std::string::npos; }));
        client.TakeReceived();
        client.Send("#N" + name);
        EXPECT_TRUE(Run([&] { return Listed(name); })) << name << " not listed";
        return client;
    }

    // The client stays connected but is read no more, like a hung program.
    void StopReading(LoopbackClient& client) { std::erase(clients_, &client); }

    web::WebConnection& WebConnectionAt(int index) {
        return dynamic_cast<web::WebConnection&>(web_->Connections(index));
    }

    bool Listed(const std::string& name) const {
        for (int i = 0; i < users_.Count(); ++i) {
            if (users_.Item(i) == name)
                return true;
        }
        return false;
    }

    net::ServerSocket tcp_;
    std::unique_ptr<web::WebListener> web_;
    web::JoinedConnections connections_;
    relay::UserList users_;
    RecordingLog log_;
    std::unique_ptr<relay::Relay> relay_;
    std::vector<std::string> errors_;
    int webConnects_ = 0;
    int webDisconnects_ = 0;

  private:
    std::vector<std::unique_ptr<WebPeer>> ownedPeers_;
    std::vector<WebPeer*> peers_;
    std::vector<std::unique_ptr<LoopbackClient>> ownedClients_;
    std::vector<LoopbackClient*> clients_;
};

} // namespace test
