/*
 * Runs a server::Server inside the test process and checks what Start, Stop and CloseQuery leave
 * behind in the observer, the chat listener, the web page, the user list and the log. The fixture
 * feeds the server through a settings callback that reads a file in a temporary directory and then
 * applies the test's own changes. Observer reports and settings reads go into one list, so their
 * order can be compared. Tests that need accepted connections drive the listener themselves
 * through AcceptUntil. Most tests use port 0, where the system picks a port and BoundPort tells
 * which.
 */
#include "control/Settings.h"
#include "net/ServerSocket.h"
#include "protocol/Protocol.h"
#include "relay/UserList.h"
#include "server/Server.h"
#include "server/Settings.h"
#include "web/WebListener.h"

#include "tests/support/FakeRelay.h"
#include "tests/support/HeldPort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test {
namespace {

// Records every report in order, and keeps the state they leave behind.
class RecordingObserver : public server::LifecycleObserver {
  public:
    void ServerStarted() override {
        calls.push_back("started");
        started = true;
    }
    void ServerStopped() override {
        calls.push_back("stopped");
        started = false;
    }
    // An empty optional equals neither true nor false, so before the first report both Shows(true)
    // and Shows(false) fail.
    bool Shows(bool wanted) const { return started == wanted; }

    std::vector<std::string> calls;
    std::optional<bool> started;
};

// Whether the kernel lists a socket listening on 0.0.0.0:port.
bool ListensOnEveryInterface(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    char wanted[16];
    // The table prints address and port in hex, the port as four upper-case digits: 8080 is looked
    // up as "00000000:1F90".
    std::snprintf(wanted, sizeof wanted, "00000000:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket; connections accepted on the same port carry another
        // state and must not count.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

class LifecycleTest : public ::testing::Test {
  protected:
    // Writes no [Web] section, so the page stays closed unless adjust_ sets webPort.
    void StorePort(const std::string& text) { WriteFile(settings_, "[Set]\nPort=" + text + "\n"); }

    // Lets the listener accept until it holds `count` connections, at most 5 s.
    bool AcceptUntil(int count) {
        for (int round = 0; round < 100 && socket_.ActiveConnections() < count; ++round) {
            pollfd ready{socket_.EventHandle(), POLLIN, 0};
            ::poll(&ready, 1, 50);
            // Runs after a poll that timed out too, so a round costs at most the 50 ms.
            socket_.ProcessEvents();
        }
        // Equality, not "at least": a connection too many fails the wait as well.
        return socket_.ActiveConnections() == count;
    }

    // Start throws the listener's bind error.
    testing::AssertionResult StartFailsToBind() {
        try {
            lifecycle_.Start();
        } catch (const net::ESocketError& error) {
            // Only a failed bind counts. Another socket error fails the test and shows its own
            // text.
            if (std::string(error.what()).find("on API 'bind'") != std::string::npos)
                return testing::AssertionSuccess();
            return testing::AssertionFailure() << error.what();
        }
        return testing::AssertionFailure() << "opened on a port in use";
    }

    // The order of these members matters. settings_ is built from dir_, lifecycle_ takes users_
    // and log_, and socket_ and page refer into lifecycle_. Destruction runs backwards, so the
    // observer, the list and the log still exist while the server goes.
    TempDir dir_;
    std::string settings_ = dir_.File("set.ini");
    std::vector<std::string> portReads_;
    RecordingObserver commands_;
    relay::UserList users_;
    RecordingLog log_;
    // What a test changes of the settings that the file gives.
    std::function<void(server::Settings&)> adjust_;
    // The callback looks at settings_ and adjust_ when it is called, not when the server is built,
    // so a test may write the file or set adjust_ at any point before Start.
    server::Server lifecycle_{users_, log_, nullptr, [this] {
                                  commands_.calls.push_back("read settings");
                                  server::Settings settings;
                                  settings.port = control::ReadPort(settings_);
                                  settings.webPort = control::ReadWebPort(settings_);
                                  // Runs last, so a test's change wins over the file. Calling an
                                  // empty std::function would throw, hence the check.
                                  if (adjust_)
                                      adjust_(settings);
                                  return settings;
                              }};
    net::ServerSocket& socket_ = lifecycle_.Listener();
    web::WebListener& page = lifecycle_.WebPage();

    // The observer must be in place before the test body calls Start, or the first "started" would
    // go unrecorded.
    void SetUp() override { lifecycle_.SetObserver(&commands_); }
};

TEST_F(LifecycleTest, StartReportsStartedBeforeTheSettingsAreRead) {
    StorePort("0");
    lifecycle_.Start();
    // Comparing the whole list pins the count as well as the order: one report, then one read.
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"started", "read settings"}));
    EXPECT_TRUE(socket_.Active());

    commands_.calls.clear();
    bool canClose = true;
    lifecycle_.CloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"stopped"}));
    EXPECT_FALSE(socket_.Active());

    // The first call was given true and this one false. Both come back unchanged, with the server
    // running and with it already stopped.
    canClose = false;
    lifecycle_.CloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_TRUE(commands_.Shows(false));
}

TEST_F(LifecycleTest, StartWithoutSettingsFileListensOnTheDefaultPort) {
    // This port is a fixed number, so a server already running on the machine would be in the way.
    if (!PortIsFree(protocol::kDefaultPort))
        GTEST_SKIP() << "the default port is in use on this machine";
    try {
        lifecycle_.Start();
    } catch (const net::ESocketError& error) {
        // The probe and Start are separate steps, and another program can take the port between
        // them.
        GTEST_SKIP() << "the default port was taken meanwhile: " << error.what();
    }
    EXPECT_TRUE(socket_.Active());
    EXPECT_EQ(socket_.BoundPort(), protocol::kDefaultPort);
    EXPECT_TRUE(ListensOnEveryInterface(protocol::kDefaultPort));
    // The kernel completes the connection from the listen queue, so the client can connect before
    // the listener has accepted it.
    LoopbackClient client(protocol::kDefaultPort);
    EXPECT_TRUE(AcceptUntil(1));
    lifecycle_.Stop();
    // Checked at the end, so it covers reading the defaults, starting and stopping: none of them
    // creates the file.
    EXPECT_FALSE(std::filesystem::exists(settings_));
}

// The stored number reaches the listener whole; which bits it uses is the
// listener's own table.
TEST_F(LifecycleTest, StoredPortReachesTheListenerUntruncated) {
    uint16_t free = FreePort();
    // The sum is an int and does not wrap. With 40000 free, 105536 is stored and must show up in
    // Current() and Port, while the socket is bound to 105536 - 65536 = 40000.
    control::WritePort(settings_, 65536 + free);
    lifecycle_.Start();
    EXPECT_EQ(lifecycle_.Current().port, 65536 + free);
    EXPECT_EQ(socket_.Port, 65536 + free);
    EXPECT_EQ(socket_.BoundPort(), free);
    lifecycle_.Stop();
}

TEST_F(LifecycleTest, PortInUseLeavesStartedCommandsAndAClosedListener) {
    // The holder listens by default, and on Linux a listening socket keeps others from binding its
    // port even if both sides set address reuse.
    HeldPort blocker({.reuseAddress = true});
    uint16_t port = blocker.Port();
    StorePort(std::to_string(port));

    EXPECT_TRUE(StartFailsToBind());
    // "started" was reported before the bind failed and is not taken back; the Stop below is what
    // reports "stopped".
    EXPECT_TRUE(commands_.Shows(true));
    EXPECT_FALSE(socket_.Active());

    EXPECT_NO_THROW(lifecycle_.Stop());
    EXPECT_TRUE(commands_.Shows(false));

    blocker.Release();
    // The same server object must recover from the failed Start once the port is released.
    lifecycle_.Start();
    EXPECT_TRUE(socket_.Active());
    EXPECT_EQ(socket_.BoundPort(), port);
    lifecycle_.Stop();
}

TEST_F(LifecycleTest, StopClosesEveryClientSilentlyAndEmptiesBothViews) {
    StorePort("0");
    lifecycle_.Start();
    uint16_t port = socket_.BoundPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(AcceptUntil(3));
    // What the relay sent while they connected is not Stop's.
    for (const auto& client : clients)
        ASSERT_TRUE(client->WaitReceived(2));
    // WaitReceived may return while more is on its way. The pause lets the rest arrive so that the
    // loop below can discard it; otherwise it would be blamed on Stop when Received() is compared
    // with "".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& client : clients) {
        client->Poll();
        client->TakeReceived();
    }
    // Two of the three connections get a name and the third gets none, so Stop has to close both
    // sorts.
    users_.Answer(socket_.Connections(0), "anna");
    users_.Answer(socket_.Connections(1), "boris");
    log_.InsertLine("hello");

    lifecycle_.Stop();

    EXPECT_FALSE(socket_.Active());
    EXPECT_EQ(socket_.ActiveConnections(), 0);
    EXPECT_EQ(users_.Count(), 0);
    EXPECT_TRUE(log_.lines.empty());
    for (const auto& client : clients) {
        EXPECT_TRUE(client->WaitEnded());
        // An orderly close leaves no error, while a reset would show up here as one.
        EXPECT_EQ(client->Error(), 0) << "closed with a reset";
        EXPECT_EQ(client->Received(), "");
    }
    // The port was noted while the listener was open; now a connection attempt has to fail.
    EXPECT_THROW(LoopbackClient refused(port), std::runtime_error);
}

// The window and the daemon both meet this: a key others may read stops
// Start with a line naming it, and nothing is left listening.
TEST_F(LifecycleTest, AKeyOthersMayReadFailsStartUntilItIsTheOwnersAlone) {
    TestCertificate certificate(dir_, 0644);
    StorePort("0");
    // adjust_ stays set for both Starts, so the mode of the key file is all that differs between
    // them.
    adjust_ = [&](server::Settings& settings) {
        settings.webPort = 0;
        settings.webCert = certificate.cert;
        settings.webKey = certificate.key;
    };
    try {
        lifecycle_.Start();
        ADD_FAILURE() << "started with an open key";
    } catch (const net::ESocketError& error) {
        std::string text = error.what();
        EXPECT_NE(text.find(certificate.key), std::string::npos) << text;
        EXPECT_NE(text.find("mode 0644"), std::string::npos) << text;
        // Tells a failure of the web listener from one of the chat listener, as both throw the
        // same type.
        EXPECT_EQ(error.Error().where, net::Where::WebListener);
    }
    EXPECT_FALSE(page.Active());
    // A Start that threw still needs its Stop; the chat listener is checked only after it.
    lifecycle_.Stop();
    EXPECT_FALSE(socket_.Active());

    ASSERT_EQ(::chmod(certificate.key.c_str(), 0600), 0);
    lifecycle_.Start();
    EXPECT_TRUE(page.Active());
    EXPECT_TRUE(page.Secure());
    lifecycle_.Stop();
    EXPECT_FALSE(page.Secure());
}

TEST_F(LifecycleTest, StartAfterStopReadsTheFileAfresh) {
    uint16_t first = FreePort();
    StorePort(std::to_string(first));
    lifecycle_.Start();
    EXPECT_EQ(socket_.BoundPort(), first);
    lifecycle_.Stop();

    StorePort("0");
    lifecycle_.Start();
    EXPECT_TRUE(socket_.Active());
    // BoundPort gives the number the system picked, not the 0 in the file.
    EXPECT_NE(socket_.BoundPort(), 0);
    lifecycle_.Stop();
}

TEST_F(LifecycleTest, WebPageOpensAfterTheChatListenerOnlyWhenConfiguredAndClosesWithIt) {
    StorePort("0");
    lifecycle_.Start();
    EXPECT_TRUE(socket_.Active());
    EXPECT_FALSE(page.Active()) << "no [Web] section: no page";
    // Nothing was reported after the read, so leaving the page closed is silent.
    EXPECT_EQ(commands_.calls.back(), "read settings");
    lifecycle_.Stop();

    // A web port of 0 is not the same as none: 0 opens the page on a port of the system's choice,
    // a missing section leaves it closed.
    WriteFile(settings_, "[Set]\nPort=0\n[Web]\nPort=0\n");
    lifecycle_.Start();
    ASSERT_TRUE(page.Active());
    uint16_t port = page.BoundPort();
    EXPECT_TRUE(ListensOnEveryInterface(port));
    lifecycle_.Stop();
    EXPECT_FALSE(page.Active());
    // Asks the kernel too, so the port is known to be released and not just marked inactive.
    EXPECT_FALSE(ListensOnEveryInterface(port));
}

// A browser may cost what a chat client may, and the page is reached where
// the chat port is.
TEST_F(LifecycleTest, WebPageTakesTheChatListenersLimitsAndAddressAtStart) {
    adjust_ = [](server::Settings& settings) {
        // Enough to open the page, though the file has no [Web] section.
        settings.webPort = 0;
        settings.limits = net::Limits{.maxQueuedPerConnection = 1u << 20, .floodLimit = false};
        settings.address = "127.0.0.1";
    };
    StorePort("0");
    lifecycle_.Start();
    ASSERT_TRUE(page.Active());
    // Browsers are connections of the one list, under its limits.
    EXPECT_FALSE(socket_.GetLimits().floodLimit);
    EXPECT_EQ(socket_.GetLimits().maxQueuedPerConnection, 1u << 20);
    EXPECT_EQ(page.Address, "127.0.0.1");
    EXPECT_FALSE(ListensOnEveryInterface(page.BoundPort()));
    EXPECT_NO_THROW(LoopbackClient(page.BoundPort()));
    lifecycle_.Stop();
}

TEST_F(LifecycleTest, BusyWebPortReportsBindAndLeavesTheChatListenerServing) {
    HeldPort blocker;
    uint16_t busy = blocker.Port();
    adjust_ = [busy](server::Settings& settings) { settings.webPort = busy; };
    StorePort("0");
    // Start opens the chat listener first and leaves it open when the page cannot bind, so a
    // caller that catches the error has a serving chat port until it calls Stop.
    EXPECT_TRUE(StartFailsToBind());
    EXPECT_TRUE(commands_.Shows(true));
    EXPECT_TRUE(socket_.Active());
    EXPECT_FALSE(page.Active());
    EXPECT_NO_THROW(LoopbackClient(socket_.BoundPort()));
    lifecycle_.Stop();
    EXPECT_FALSE(socket_.Active());
}

// Every entry Start uses comes from the one read, the web page's names
// and limits included.
TEST(StartSettingsTest, StartReadsTheSettingsOnceAndUsesEveryEntry) {
    relay::UserList users;
    RecordingLog log;
    // No observer is set in this test, so Start and Stop must work without one.
    int reads = 0;
    server::Server server(users, log, nullptr, [&reads] {
        ++reads;
        server::Settings settings;
        settings.address = "127.0.0.1";
        settings.port = 0;
        settings.webPort = 0;
        settings.webHosts = {"chat.example.org"};
        settings.limits.floodLimit = false;
        settings.limits.connectRate = 3;
        return settings;
    });
    server.Start();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(server.Listener().Active());
    ASSERT_TRUE(server.WebPage().Active());
    EXPECT_EQ(server.WebPage().Hosts, std::vector<std::string>{"chat.example.org"});
    // Browsers are connections of the one list, under its limits.
    EXPECT_FALSE(server.Listener().GetLimits().floodLimit);
    EXPECT_EQ(server.Listener().GetLimits().connectRate, 3);
    EXPECT_EQ(server.Current().limits.connectRate, 3);
    server.Stop();
    server.Start();
    // Two reads for two Starts: neither Stop nor Current() reads the settings again.
    EXPECT_EQ(reads, 2) << "read afresh at each Start";
    server.Stop();
}

} // namespace
} // namespace test
