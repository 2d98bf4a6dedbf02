/*
 * Tests starting and stopping the chat server on real loopback sockets, with its settings file in
 * a temporary directory. The fixture connects a Lifecycle to a listening socket, a user list, a
 * log and an observer, and the port reader writes into the observer's call list, so the order of
 * reports and reads can be compared. The helpers find free or busy ports, connect clients and look
 * into the kernel's socket table, so the results are checked from outside the server as well.
 */
#include "control/Lifecycle.h"
#include "control/Settings.h"
#include "net/ServerSocket.h"
#include "relay/UserList.h"
#include "web/WebListener.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using control::Lifecycle;
using parlan::test::TempDir;
using parlan::test::WriteFile;

// Records every report in order, and keeps the state they leave behind.
class RecordingObserver : public control::LifecycleObserver {
  public:
    void ServerStarted() override {
        calls.push_back("started");
        started = true;
    }
    void ServerStopped() override {
        calls.push_back("stopped");
        started = false;
    }
    // started is empty until the first report, and an empty optional equals neither true nor
    // false, so Shows(false) holds only after a stop was reported.
    bool Shows(bool wanted) const { return started == wanted; }

    std::vector<std::string> calls;
    std::optional<bool> started;
};

class RecordingLog : public relay::StateLog {
  public:
    void Clear() override { lines.clear(); }
    void InsertLine(std::string_view text) override {
        // Lines go in at the front, so the newest comes first.
        lines.insert(lines.begin(), std::string(text));
    }
    std::vector<std::string> lines;
};

// Owns one descriptor and closes it when destroyed; -1 means none. Moving hands the descriptor
// over, so it is closed once and can be returned from the helpers or kept in a vector.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        // Forgetting the number makes a second Reset harmless; closing it twice could hit an
        // unrelated descriptor that has since been given the same number.
        fd_ = -1;
    }

  private:
    int fd_;
};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket listening on 127.0.0.1:port (0: any free port), or an invalid one
// when another socket listens there. Address reuse, as the server's own
// listener has it, lets connections lingering after an earlier run pass.
Fd ListenOnLoopback(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(port);
    // A failed socket() ends up here too, since bind fails on -1. The local fd closes its socket
    // on the way out.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 5) != 0)
        return Fd();
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    // Tells which port the kernel chose when 0 was asked for. If the call fails, the zeroed
    // address makes the result 0.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port that was free a moment ago.
uint16_t FreePort() {
    // The probe is closed on return, which frees the port for the server but also for other
    // programs.
    Fd probe = ListenOnLoopback(0);
    return LocalPort(probe.get());
}

// Whether the kernel lists a socket listening on 0.0.0.0:port.
bool ListensOnEveryInterface(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of the table holds the column headings.
    std::getline(table, line);
    char wanted[16];
    // The table writes the address and port in upper-case hex, so port 1077 is looked for as
    // "00000000:0435". State 0A is a listening socket; without that check a connection on the same
    // port could match.
    std::snprintf(wanted, sizeof wanted, "00000000:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

bool PortIsFree(uint16_t port) {
    return ListenOnLoopback(port).get() >= 0;
}

Fd ConnectTo(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Receiving gives up after 5 s, so a server that fails to close a connection makes a test fail
    // and not hang.
    timeval timeout{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = Loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Fd();
    return fd;
}

// Everything the peer sends until it closes; nullopt when it does not close
// within the receive timeout.
std::optional<std::string> ReadUntilClosed(int fd) {
    std::string received;
    char buffer[256];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0)
            return received;
        // Covers the timeout and a connection reset alike, so only an orderly close yields a
        // string.
        if (got < 0)
            return std::nullopt;
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

class LifecycleTest : public ::testing::Test {
  protected:
    void StorePort(const std::string& text) { WriteFile(settings_, "[Set]\nPort=" + text + "\n"); }

    // Lets the listener accept until it holds `count` connections, at most 5 s.
    bool AcceptUntil(int count) {
        for (int round = 0; round < 100 && socket_.ActiveConnections() < count; ++round) {
            pollfd ready{socket_.EventHandle(), POLLIN, 0};
            ::poll(&ready, 1, 50);
            socket_.ProcessEvents();
        }
        // Equality, so that more connections than expected also fail.
        return socket_.ActiveConnections() == count;
    }

    // The order of the members matters: settings_ is built from dir_, and lifecycle_ comes last
    // because it is given references to the socket, the list and the log. Being last, it is
    // destroyed first, while those still exist.
    TempDir dir_;
    std::string settings_ = dir_.File("set.ini");
    std::vector<std::string> portReads_;
    net::ServerSocket socket_;
    RecordingObserver commands_;
    relay::UserList users_;
    RecordingLog log_;
    Lifecycle lifecycle_{socket_, users_, log_, [this] {
                             // Runs when the lifecycle asks for the port, not when the fixture is
                             // built, so a test can write the file first and change it between
                             // starts.
                             commands_.calls.push_back("read port");
                             return control::ReadPort(settings_);
                         }};

    void SetUp() override { lifecycle_.SetObserver(&commands_); }
};

TEST_F(LifecycleTest, StartReportsStartedBeforeThePortIsRead) {
    StorePort("0");
    lifecycle_.Start();
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"started", "read port"}));
    EXPECT_TRUE(socket_.Active());

    // Clears the list of calls but not the state in started, so the next check sees just what
    // CloseQuery reports.
    commands_.calls.clear();
    bool canClose = true;
    lifecycle_.CloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"stopped"}));
    EXPECT_FALSE(socket_.Active());

    // The flag is left as it came in: true stayed true above, and false stays false here although
    // the server has already stopped.
    canClose = false;
    lifecycle_.CloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_TRUE(commands_.Shows(false));
}

TEST_F(LifecycleTest, StartWithoutSettingsFileListensOn1077) {
    // The default port is a fixed number, so another program may hold it. That says nothing about
    // the code, and the test is skipped. The catch below covers a port taken between this check
    // and the start.
    if (!PortIsFree(1077))
        GTEST_SKIP() << "port 1077 is in use on this machine";
    try {
        lifecycle_.Start();
    } catch (const net::ESocketError& error) {
        GTEST_SKIP() << "port 1077 was taken meanwhile: " << error.what();
    }
    EXPECT_TRUE(socket_.Active());
    EXPECT_EQ(socket_.BoundPort(), 1077);
    EXPECT_TRUE(ListensOnEveryInterface(1077));
    Fd client = ConnectTo(1077);
    EXPECT_GE(client.get(), 0);
    EXPECT_TRUE(AcceptUntil(1));
    lifecycle_.Stop();
    // Falling back to the default must not create the settings file.
    EXPECT_FALSE(std::filesystem::exists(settings_));
}

TEST_F(LifecycleTest, StoredPortUsesItsLow16Bits) {
    uint16_t free = FreePort();
    struct Case {
        int32_t stored;
        uint16_t expected;
    };
    // The port is the stored 32-bit number cut to its low 16 bits. With free = 40000, the rows
    // 105536, -25536 and 2147458112 all give 40000, and -1 gives 65535. The third row cannot
    // overflow, since free is at most 0xFFFF.
    const Case cases[] = {
        {65536 + free, free},
        {-65536 + free, free},
        {int32_t(0x7FFF0000) + free, free},
        {-1, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        if (!PortIsFree(c.expected)) {
            std::cout << "port " << c.expected << " is in use on this machine; row skipped\n";
            continue;
        }
        control::WritePort(settings_, c.stored);
        lifecycle_.Start();
        EXPECT_EQ(socket_.BoundPort(), c.expected);
        // The kernel completes the connection from the listen queue, so this succeeds without the
        // server accepting it.
        Fd client = ConnectTo(c.expected);
        EXPECT_GE(client.get(), 0);
        lifecycle_.Stop();
    }
}

TEST_F(LifecycleTest, PortInUseLeavesStartedCommandsAndAClosedListener) {
    // A socket listening on the loopback address is enough to make the server's bind to all
    // interfaces fail on that port, even with address reuse on.
    Fd blocker = ListenOnLoopback(0);
    uint16_t port = LocalPort(blocker.get());
    StorePort(std::to_string(port));

    try {
        lifecycle_.Start();
        FAIL() << "the listener opened on a port in use";
    } catch (const net::ESocketError& error) {
        // The message names the call that failed, which shows that the start got as far as bind
        // and stopped there.
        EXPECT_NE(std::string(error.what()).find("on API 'bind'"), std::string::npos)
            << error.what();
    }
    // The start is reported before the port is opened, so after the failure the commands show a
    // running server while the listener is closed. Stop must work from this state and put the
    // commands right.
    EXPECT_TRUE(commands_.Shows(true));
    EXPECT_FALSE(socket_.Active());

    EXPECT_NO_THROW(lifecycle_.Stop());
    EXPECT_TRUE(commands_.Shows(false));

    blocker.Reset();
    // The same Lifecycle must start once the port is free, with nothing left over from the failed
    // attempt.
    lifecycle_.Start();
    EXPECT_TRUE(socket_.Active());
    EXPECT_EQ(socket_.BoundPort(), port);
    lifecycle_.Stop();
}

TEST_F(LifecycleTest, StopClosesEveryClientSilentlyAndEmptiesBothViews) {
    StorePort("0");
    lifecycle_.Start();
    uint16_t port = socket_.BoundPort();
    std::vector<Fd> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(ConnectTo(port));
    ASSERT_TRUE(AcceptUntil(3));
    // Only two of the three connections are entered in the user list, so the checks below also
    // cover a client without a name.
    users_.Answer(socket_.Connections(0), "anna");
    users_.Answer(socket_.Connections(1), "boris");
    log_.InsertLine("hello");

    lifecycle_.Stop();

    EXPECT_FALSE(socket_.Active());
    EXPECT_EQ(socket_.ActiveConnections(), 0);
    EXPECT_EQ(users_.Count(), 0);
    EXPECT_TRUE(log_.lines.empty());
    // A timeout or a reset would give nullopt, which does not equal an empty string, so this
    // demands an orderly close with nothing sent before it.
    for (const Fd& client : clients)
        EXPECT_EQ(ReadUntilClosed(client.get()), std::string()); // EOF and not one byte
    EXPECT_LT(ConnectTo(port).get(), 0);
}

TEST_F(LifecycleTest, StartAfterStopReadsTheFileAfresh) {
    uint16_t first = FreePort();
    StorePort(std::to_string(first));
    lifecycle_.Start();
    EXPECT_EQ(socket_.BoundPort(), first);
    lifecycle_.Stop();

    // Port 0 asks for any free port, and BoundPort must then give the real number and not the
    // stored 0.
    StorePort("0");
    lifecycle_.Start();
    EXPECT_TRUE(socket_.Active());
    EXPECT_NE(socket_.BoundPort(), 0);
    lifecycle_.Stop();
}

TEST_F(LifecycleTest, WebPageOpensAfterTheChatListenerOnlyWhenConfiguredAndClosesWithIt) {
    web::WebListener page;
    lifecycle_.AddWebListener(page, [this] {
        commands_.calls.push_back("read web port");
        return control::ReadWebPort(settings_);
    });
    StorePort("0");
    lifecycle_.Start();
    EXPECT_TRUE(socket_.Active());
    EXPECT_FALSE(page.Active()) << "no [Web] section: no page";
    // The web port is asked for last, after the chat port, even when the answer is that there is
    // no page.
    EXPECT_EQ(commands_.calls.back(), "read web port");
    lifecycle_.Stop();

    // Port=0 here means a page on any free port, which differs from the missing section above that
    // means no page.
    WriteFile(settings_, "[Set]\nPort=0\n[Web]\nPort=0\n");
    lifecycle_.Start();
    ASSERT_TRUE(page.Active());
    uint16_t port = page.BoundPort();
    EXPECT_TRUE(ListensOnEveryInterface(port));
    lifecycle_.Stop();
    EXPECT_FALSE(page.Active());
    // The kernel's table confirms that the socket is really closed and not just marked inactive.
    EXPECT_FALSE(ListensOnEveryInterface(port));
}

TEST_F(LifecycleTest, BusyWebPortReportsBindAndLeavesTheChatListenerServing) {
    web::WebListener page;
    Fd blocker = ListenOnLoopback(0);
    uint16_t busy = LocalPort(blocker.get());
    // The reader returns the busy port directly, so the clash does not depend on the settings
    // file.
    lifecycle_.AddWebListener(page, [busy] { return std::optional<int32_t>(busy); });
    StorePort("0");
    try {
        lifecycle_.Start();
        FAIL() << "the page opened on a port in use";
    } catch (const net::ESocketError& error) {
        EXPECT_NE(std::string(error.what()).find("on API 'bind'"), std::string::npos)
            << error.what();
    }
    // The chat listener opens before the page, so a failing page leaves it open and reported as
    // started although Start threw.
    EXPECT_TRUE(commands_.Shows(true));
    EXPECT_TRUE(socket_.Active());
    EXPECT_FALSE(page.Active());
    // A client can still connect to the chat port after the exception.
    EXPECT_GE(ConnectTo(socket_.BoundPort()).get(), 0);
    lifecycle_.Stop();
    EXPECT_FALSE(socket_.Active());
}

} // namespace
