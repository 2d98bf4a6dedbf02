/*
 * Lets a test drive server and clients from one loop: nothing moves unless Run() is called, which
 * polls the registered clients, checks the test's condition and has the server socket handle its
 * events, over and over. The join functions use it to bring a client through the relay's name
 * poll. Tests then read the outcome from the counters, the error texts, the user list or the
 * connections themselves. Both kinds of connection sit in the one server socket's list and are
 * told apart by their kind.
 */
#pragma once

#include "net/ClientSocket.h"
#include "net/ServerSocket.h"
#include "relay/Relay.h"
#include "relay/UserList.h"
#include "tests/support/FakeRelay.h"
#include "tests/web/WebPeer.h"
#include "web/WebListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

// A chat listener and a web listener feeding one real relay, as the server
// runs them, with every error report kept.
class WebRelayFixture : public ::testing::Test {
  protected:
    // Limits and callbacks are in place before either listener opens, so no connection can arrive
    // unhandled. Port 0 lets the system pick a free port, which BoundPort() then reports; tests
    // running side by side do not collide.
    explicit WebRelayFixture(web::WebListener::Limits limits = {}, net::Limits clientLimits = {})
        : web_(std::make_unique<web::WebListener>(tcp_, limits)) {
        tcp_.SetLimits(clientLimits);
        relay_ = std::make_unique<relay::Relay>(tcp_, users_, log_);
        tcp_.OnClientConnect = [this](net::ClientSocket& c) {
            if (c.GetKind() == net::ClientSocket::Kind::Web)
                ++webConnects_;
            relay_->ClientConnect(c);
        };
        tcp_.OnClientRead = [this](net::ClientSocket& c) { relay_->ClientRead(c); };
        tcp_.OnClientDisconnect = [this](net::ClientSocket& c) {
            if (c.GetKind() == net::ClientSocket::Kind::Web)
                ++webDisconnects_;
            relay_->ClientDisconnect(c);
        };
        tcp_.OnEventsHandled = [this] { relay_->EventsHandled(); };
        tcp_.OnError = [this](const net::SocketError& error) { errors_.push_back(error.Text()); };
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
        // The condition is checked before the deadline, so it is tried at least once, and a result
        // that arrives in the last round still counts.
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
            // Only the server's handle is watched, not the test clients' sockets. The wait is
            // therefore capped at 5 ms, after which the clients are polled again.
            pollfd watched{tcp_.EventHandle(), POLLIN, 0};
            poll(&watched, 1, 5);
            tcp_.ProcessEvents();
        }
    }

    // A browser stand-in that is upgraded and has answered its first poll.
    WebPeer& JoinWeb(const std::string& name, WebPeer::Options options = {}) {
        WebPeer& peer = AddPeer(options);
        // The server's bare "#N" asks for a name and "#N" plus the name answers it: "#NReader"
        // lists Reader. A failed wait is recorded but does not stop the function, which has to
        // return a reference.
        EXPECT_TRUE(Run([&] { return peer.Has("#N"); })) << "no poll for " << name;
        peer.Send("#N" + name);
        EXPECT_TRUE(Run([&] { return Listed(name); })) << name << " not listed";
        return peer;
    }

    // Returns without waiting for the upgrade, for tests that expect a refusal. The peer lives on
    // the heap, so the reference stays valid when the vector grows.
    WebPeer& AddPeer(WebPeer::Options options = {}) {
        ownedPeers_.push_back(std::make_unique<WebPeer>(WebPort(), options));
        peers_.push_back(ownedPeers_.back().get());
        return *ownedPeers_.back();
    }

    // The chat port delivers a bare stream without message borders, so the poll is searched for in
    // the text instead of compared as a whole.
    LoopbackClient& JoinChat(const std::string& name, int receiveBuffer = 0) {
        ownedClients_.push_back(std::make_unique<LoopbackClient>(ChatPort(), receiveBuffer));
        LoopbackClient& client = *ownedClients_.back();
        clients_.push_back(&client);
        EXPECT_TRUE(Run([&] { return client.Received().find("#N") != std::string::npos; }));
        // Removes the poll, so that it does not show up in what the test reads later.
        client.TakeReceived();
        client.Send("#N" + name);
        EXPECT_TRUE(Run([&] { return Listed(name); })) << name << " not listed";
        return client;
    }

    // The client stays connected but is read no more, like a hung program.
    void StopReading(LoopbackClient& client) { std::erase(clients_, &client); }

    // The connections of one kind in the one list.
    int CountOf(net::ClientSocket::Kind kind) {
        int count = 0;
        for (int i = 0; i < tcp_.ActiveConnections(); ++i)
            count += tcp_.Client(i).GetKind() == kind;
        return count;
    }
    int WebCount() { return CountOf(net::ClientSocket::Kind::Web); }
    int ChatCount() { return CountOf(net::ClientSocket::Kind::Chat); }

    // The index-th connection of one kind, counting that kind only.
    net::ClientSocket& ConnectionAt(net::ClientSocket::Kind kind, int index) {
        // The index goes down only on a connection of the wanted kind, because && skips the
        // decrement for others. With Web, Chat, Web in the list, index 1 of Web gives the third
        // entry.
        for (int i = 0; i < tcp_.ActiveConnections(); ++i) {
            net::ClientSocket& client = tcp_.Client(i);
            if (client.GetKind() == kind && index-- == 0)
                return client;
        }
        // There is no reference to return for a missing connection; the exception fails the test.
        throw std::out_of_range("no such connection");
    }
    net::ClientSocket& WebConnectionAt(int index) {
        return ConnectionAt(net::ClientSocket::Kind::Web, index);
    }
    net::ClientSocket& ChatConnectionAt(int index) {
        return ConnectionAt(net::ClientSocket::Kind::Chat, index);
    }

    bool Listed(const std::string& name) const {
        for (int i = 0; i < users_.Count(); ++i) {
            if (users_.Item(i) == name)
                return true;
        }
        return false;
    }

    // Order matters: members are destroyed from last to first, so the relay and the web listener,
    // both built on tcp_, go before it.
    net::ServerSocket tcp_;
    std::unique_ptr<web::WebListener> web_;
    relay::UserList users_;
    RecordingLog log_;
    std::unique_ptr<relay::Relay> relay_;
    // Texts in the order reported; a test that expects no trouble checks that this is empty.
    std::vector<std::string> errors_;
    int webConnects_ = 0;
    int webDisconnects_ = 0;

  private:
    // Owners and polled clients are kept apart: StopReading() takes a client off the polled list
    // only, so its socket stays open while its data piles up.
    std::vector<std::unique_ptr<WebPeer>> ownedPeers_;
    std::vector<WebPeer*> peers_;
    std::vector<std::unique_ptr<LoopbackClient>> ownedClients_;
    std::vector<LoopbackClient*> clients_;
};

} // namespace test
