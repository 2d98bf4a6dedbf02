// What the relay may rely on of a connection (relay/Connection.h), checked
// against every transport under the one connection type: plain TCP and
// WebSocket, each on a real loopback socket.

#include "net/ClientSocket.h"
#include "net/ServerSocket.h"
#include "tests/support/LoopbackClient.h"
#include "tests/web/WebPeer.h"
#include "web/WebListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace test {
namespace {

using net::ClientSocket;
using relay::TextKind;

// A chat client on the chat port; it reads the byte stream.
struct TcpPeer {
    static constexpr ClientSocket::Kind kKind = ClientSocket::Kind::Chat;
    // Both peers take both ports, so Join can build either with the same arguments; the port that
    // is not used stays unnamed.
    TcpPeer(uint16_t chatPort, uint16_t, int receiveBuffer) : client(chatPort, receiveBuffer) {}
    // With reading off the client is not polled, so what the server sends backs up in the kernel
    // and then in the server's own queue.
    void Poll() {
        if (reading)
            client.Poll();
    }
    void StopReading() { reading = false; }
    void Read() { reading = true; }
    std::string Received() const { return client.Received(); }
    bool Ended() const { return client.Ended(); }
    void Send(const std::string& text) { client.Send(text); }
    // The bytes that carry text on the wire.
    static std::string Wire(const std::string& text) { return text; }
    int Handle() const { return client.Handle(); }

    LoopbackClient client;
    bool reading = true;
};

// A browser on the page's port; it reads whole messages.
struct WebSocketPeer {
    static constexpr ClientSocket::Kind kKind = ClientSocket::Kind::Web;
    WebSocketPeer(uint16_t, uint16_t webPort, int receiveBuffer)
        : peer(webPort, WebPeer::Options{"/chat", "", true, receiveBuffer}) {}
    void Poll() { peer.Poll(); }
    void StopReading() { peer.Pause(); }
    void Read() { peer.Resume(); }
    // Joins the messages into one string, so that a test can compare either transport with the
    // same expected stream. It is built anew on each call.
    std::string Received() {
        std::string all;
        for (const std::string& message : peer.Messages())
            all += message;
        return all;
    }
    bool Ended() const { return peer.Ended(); }
    void Send(const std::string& text) { peer.Send(text); }
    // Frames the text as one binary message, for a test that writes to the socket itself instead
    // of calling Send.
    static std::string Wire(const std::string& text) {
        return WebPeer::Frame(text, WebPeer::kBinary);
    }
    int Handle() const { return peer.Handle(); }

    WebPeer peer;
};

// Where two long streams part, without printing them whole.
std::string Difference(const std::string& got, const std::string& wanted) {
    // Ends at the first differing index, or at the shorter length when one text begins the other:
    // "abc" and "abd" give 2, "ab" and "abc" also 2. As at never passes either size, substr gives
    // an empty string at the end and does not throw.
    std::size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at])
        ++at;
    auto around = [at](const std::string& text) { return "\"" + text.substr(at, 40) + "\""; };
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(wanted.size()) +
           ", first difference at " + std::to_string(at) + ": got " + around(got) + ", wanted " +
           around(wanted);
}

// Holds a chat server and a web listener that raise their connections through the same handlers.
// Server and peers share the test's thread, so nothing moves unless the test calls Run, which
// serves both sides in turn.
template <class Peer> class ConnectionContractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.OnClientConnect = [this](ClientSocket& client) { connected.push_back(&client); };
        // Goes through onRead, so a test can set its own handler after SetUp; while onRead is
        // empty, the event does nothing.
        server.OnClientRead = [this](ClientSocket& client) {
            if (onRead)
                onRead(client);
        };
        server.OnClientDisconnect = [this](ClientSocket& client) {
            events.push_back("disconnect");
            // Keeps connected to the connections still up, so a test can wait for a closing by the
            // size of the list.
            std::erase(connected, &client);
        };
        server.OnError = [this](const net::SocketError& error) {
            events.push_back("error " + error.Text());
        };
        server.Address = "127.0.0.1";
        // Port 0 lets the system choose a free port; Join reads the chosen ones back with
        // BoundPort.
        server.Port = 0;
        server.Open();
        page.Address = "127.0.0.1";
        page.Port = 0;
        page.Open();
    }

    void SetLimits(net::Limits limits) { server.SetLimits(limits); }

    // A peer whose connection the server has raised; receiveBuffer 0 keeps
    // the system's default.
    Peer& Join(int receiveBuffer = 0) {
        // Waits for one more connection than before, so later joins work like the first. The peers
        // are held by pointer, so the reference returned stays good when the vector grows.
        std::size_t before = connected.size();
        peers.push_back(
            std::make_unique<Peer>(server.BoundPort(), page.BoundPort(), receiveBuffer));
        EXPECT_TRUE(Run([&] { return connected.size() > before; }));
        return *peers.back();
    }

    template <class Condition>
    bool Run(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Each round polls the peers, then asks done, then looks at the clock, and only then
        // serves the server. So done is asked at least once even with a limit of 0, and a
        // condition that holds at once returns without any server events processed.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto& peer : peers)
                peer->Poll();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            pollfd watched{server.EventHandle(), POLLIN, 0};
            // The peers' descriptors are not watched, so the wait is kept to 2 ms for their data
            // to be noticed soon.
            poll(&watched, 1, 2);
            server.ProcessEvents();
        }
    }

    // Sends chat texts until the peer's connection holds some unsent.
    std::string Clog(ClientSocket& client) {
        std::string sent;
        // Stops after the first text that leaves bytes queued. The bound of 4000 rounds, about 62
        // MiB, ends the loop if the peer keeps taking everything. The letter changes each round,
        // so a lost or swapped text shows in the comparison.
        for (int round = 0; round < 4000 && client.QueuedBytes() == 0; ++round) {
            std::string text = "#M" + std::string(16u << 10, static_cast<char>('a' + round % 26));
            sent += text;
            client.SendText(text);
            // The condition holds at once, so this only polls the peers one time; no server events
            // run between the sends.
            Run([] { return true; }, std::chrono::milliseconds(0));
        }
        EXPECT_GT(client.QueuedBytes(), 0u) << "the peer took everything";
        return sent;
    }

    // Must stand before page, which is built from it and is destroyed before it.
    net::ServerSocket server;
    web::WebListener page{server};
    std::vector<ClientSocket*> connected;
    std::vector<std::string> events;
    std::function<void(ClientSocket&)> onRead;
    std::vector<std::unique_ptr<Peer>> peers;
};

using Transports = ::testing::Types<TcpPeer, WebSocketPeer>;
// Runs every test below once for each peer type. The fixture is then a dependent base, which is
// why the tests reach its members through this->.
TYPED_TEST_SUITE(ConnectionContractTest, Transports);

TYPED_TEST(ConnectionContractTest, ConnectionIsOfItsKind) {
    this->Join();
    ASSERT_EQ(this->connected.size(), 1u);
    EXPECT_EQ(this->connected[0]->GetKind(), TypeParam::kKind);
    EXPECT_FALSE(this->connected[0]->Peer().empty());
}

TYPED_TEST(ConnectionContractTest, QueuedTextsArriveInOrder) {
    // A small receive buffer makes the peer's side fill sooner, so the backlog needs less data.
    TypeParam& peer = this->Join(8192);
    ClientSocket& client = *this->connected[0];
    peer.StopReading();
    std::string expected = this->Clog(client);
    for (int i = 0; i < 50; ++i) {
        std::string text = "#Mtext " + std::to_string(i);
        client.SendText(text);
        expected += text;
    }
    peer.Read();
    // Waits for the size first and compares once afterwards. The comparison is wrapped in
    // EXPECT_TRUE with Difference, because EXPECT_EQ would print both long streams on a failure.
    ASSERT_TRUE(this->Run([&] { return peer.Received().size() >= expected.size(); }));
    EXPECT_TRUE(peer.Received() == expected) << Difference(peer.Received(), expected);
}

TYPED_TEST(ConnectionContractTest, PollBehindWaitingPollAddsNothing) {
    TypeParam& peer = this->Join(8192);
    ClientSocket& client = *this->connected[0];
    peer.StopReading();
    std::string expected = this->Clog(client);
    // The backlog from Clog keeps the first poll waiting, so the second finds it in the queue and
    // adds nothing: two are sent, one "#N" is expected. A text of another kind behind them still
    // goes out.
    client.SendText("#N", TextKind::NamePoll);
    client.SendText("#N", TextKind::NamePoll);
    client.SendText("#Mlast", TextKind::ChatText);
    expected += "#N#Mlast";
    peer.Read();
    ASSERT_TRUE(this->Run([&] { return peer.Received().size() >= expected.size(); }));
    EXPECT_TRUE(peer.Received() == expected) << Difference(peer.Received(), expected);
}

TYPED_TEST(ConnectionContractTest, WaitingUserListGivesWayToANewerOne) {
    TypeParam& peer = this->Join(8192);
    ClientSocket& client = *this->connected[0];
    peer.StopReading();
    std::string expected = this->Clog(client);
    // The first list is still queued when the second comes. The chat text between them shows that
    // the newer list takes over the old position instead of joining the end.
    client.SendText("#Uanna;", TextKind::UserList);
    client.SendText("#Manna: hi", TextKind::ChatText);
    client.SendText("#Uanna;boris;", TextKind::UserList);
    // In the place of the one it replaced.
    expected += "#Uanna;boris;#Manna: hi";
    peer.Read();
    ASSERT_TRUE(this->Run([&] { return peer.Received().size() >= expected.size(); }));
    EXPECT_TRUE(peer.Received() == expected) << Difference(peer.Received(), expected);
}

TYPED_TEST(ConnectionContractTest, QueuePastItsBoundClosesTheConnectionAfterTheHandler) {
    this->SetLimits({.maxQueuedPerConnection = 512u << 10});
    TypeParam& peer = this->Join(8192);
    peer.StopReading();
    ClientSocket& client = *this->connected[0];
    // Each text is 65538 bytes, so eight of them already exceed the bound of 524288. Up to 64 are
    // sent because the kernel takes some before anything queues here.
    std::string big = "#M" + std::string(64u << 10, 'x');
    this->onRead = [&](ClientSocket& reader) {
        reader.ReceiveText();
        // The reader and the client are the same connection: the queue overflows inside that
        // connection's own read handler, which goes on using it afterwards. The disconnect may
        // therefore be raised only once the handler has returned.
        for (int i = 0; i < 64 && client.Connected(); ++i)
            client.SendText(big);
        this->events.push_back("read handled");
    };
    peer.Send("#Mgo");
    ASSERT_TRUE(this->Run([&] { return this->events.size() >= 3; }));
    // The order is the point: the handler finishes first, then come the disconnect and its error,
    // each one time.
    EXPECT_EQ(this->events,
              (std::vector<std::string>{"read handled", "disconnect",
                                        "error Windows socket error: No buffer space available "
                                        "(105), on API 'send'"}));
    EXPECT_TRUE(this->connected.empty());
    // The closed connection's queued bytes must also leave the server's total, or they would count
    // against the connections that remain.
    EXPECT_EQ(this->server.QueuedMemory(), 0u);
}

TYPED_TEST(ConnectionContractTest, TotalBoundClosesTheLargestQueueOnly) {
    this->SetLimits({.maxQueued = 1u << 20});
    TypeParam& small = this->Join(8192);
    TypeParam& large = this->Join(8192);
    small.StopReading();
    large.StopReading();
    ClientSocket* smallClient = this->connected[0];
    ClientSocket* largeClient = this->connected[1];
    // What the kernels take does not count; what waits here does.
    this->Clog(*smallClient);
    this->Clog(*largeClient);
    std::string text = "#M" + std::string(32u << 10, 'y');
    // The small queue grows by 4 texts of 32770 bytes, about 128 KiB, while the large one may get
    // 64, about 2 MiB. The total thus passes 1 MiB while the large queue holds most of it, and
    // that is the connection to close.
    for (int i = 0; i < 4; ++i)
        smallClient->SendText(text);
    for (int i = 0; i < 64 && largeClient->Connected(); ++i)
        largeClient->SendText(text);
    ASSERT_TRUE(this->Run([&] { return this->connected.size() == 1; }));
    EXPECT_EQ(this->connected[0], smallClient);
    EXPECT_LE(this->server.QueuedMemory(), 1u << 20);
}

TYPED_TEST(ConnectionContractTest, FloodPausesReadingWithoutLosingAText) {
    TypeParam& peer = this->Join();
    ClientSocket& client = *this->connected[0];
    std::string received;
    bool paused = false;
    this->onRead = [&](ClientSocket& reader) {
        received += reader.ReceiveText();
        // Remembers a pause seen in any read, since the reader may no longer be throttled by the
        // end of the test.
        paused = paused || reader.Throttled();
    };
    // Past the burst of 4 MiB, so the limit must pause the reader however
    // the bytes are split into reads. Sent as the socket takes it, so that
    // the test's own loop serves the server meanwhile.
    std::string sent;
    std::string wire;
    // 144 texts of 32 KiB make 4.5 MiB, half a MiB past the burst. The number in each text makes a
    // lost or reordered one show.
    for (int i = 0; i < 144; ++i) {
        std::string text = "#M" + std::to_string(i) + ":" + std::string(32u << 10, 'z');
        sent += text;
        wire += TypeParam::Wire(text);
    }
    // Sends what the socket takes now and keeps the rest for the next round. MSG_DONTWAIT is
    // needed because a blocking send would stop the thread that also serves the server;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a signal that ends the test.
    auto sendSome = [&] {
        while (!wire.empty()) {
            ssize_t taken =
                send(peer.Handle(), wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (taken <= 0)
                break;
            wire.erase(0, static_cast<std::size_t>(taken));
        }
        return wire.empty();
    };
    // sendSome stands inside the condition so that every round of Run sends a little more. The
    // longer limit leaves time for the pauses.
    ASSERT_TRUE(this->Run([&] { return sendSome() && received.size() >= sent.size(); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(paused);
    EXPECT_TRUE(received == sent) << Difference(received, sent);
    EXPECT_TRUE(client.Connected());
}

// Chat clients and browsers are one list, in the order they were accepted.
class MixedConnectionsTest : public ConnectionContractTest<TcpPeer> {};

TEST_F(MixedConnectionsTest, OneListInAcceptOrder) {
    std::vector<std::unique_ptr<LoopbackClient>> chat;
    std::vector<std::unique_ptr<WebPeer>> web;
    // The kinds are mixed so that a list grouped by kind would fail.
    std::vector<ClientSocket::Kind> order = {ClientSocket::Kind::Web, ClientSocket::Kind::Chat,
                                             ClientSocket::Kind::Web, ClientSocket::Kind::Chat,
                                             ClientSocket::Kind::Chat};
    for (ClientSocket::Kind kind : order) {
        std::size_t before = connected.size();
        if (kind == ClientSocket::Kind::Chat)
            chat.push_back(std::make_unique<LoopbackClient>(server.BoundPort()));
        else
            web.push_back(std::make_unique<WebPeer>(page.BoundPort()));
        // Each connection is awaited before the next one starts, which makes the accept order
        // certain. These web peers are not in the fixture's own list, so the condition has to poll
        // them itself.
        ASSERT_TRUE(Run([&] {
            for (auto& peer : web)
                peer->Poll();
            return connected.size() > before;
        }));
    }
    ASSERT_EQ(server.ActiveConnections(), static_cast<int>(order.size()));
    for (int i = 0; i < server.ActiveConnections(); ++i) {
        EXPECT_EQ(server.Client(i).GetKind(), order[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(&server.Client(i), connected[static_cast<std::size_t>(i)]);
    }
}

} // namespace
} // namespace test
