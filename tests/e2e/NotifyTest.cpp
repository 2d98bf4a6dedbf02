/*
 * Runs the server as a child process and checks the service messages it sends to a datagram socket
 * that the test itself owns. The child takes its environment at start, so the socket and every
 * ScopedEnv have to exist before the ChildProcess does. Datagrams wait in the kernel until WaitFor
 * reads them into messages_; Count and All look only at what earlier WaitFor calls have gathered.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {
namespace {

const std::string kServer = PARLAN_SERVERD;

// Sets an environment variable for the programs a test starts, and puts the
// old value back after it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copied into a string before setenv, which may overwrite or free what getenv points to.
        // An unset variable stays nullopt, distinct from one set to an empty string.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// The datagram socket systemd would listen on, in a folder of the test's own.
class FakeNotifySocket {
  public:
    FakeNotifySocket() {
        path_ = dir_.File("notify");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy() adds no terminator. The zeroed address and the byte left out of the size provide
        // one.
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the notify socket");
    }
    ~FakeNotifySocket() { close(fd_); }
    FakeNotifySocket(const FakeNotifySocket&) = delete;
    FakeNotifySocket& operator=(const FakeNotifySocket&) = delete;

    const std::string& Path() const { return path_; }

    // Waits until `count` messages hold `line` as one of their lines.
    bool WaitFor(const std::string& line, int count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Counts before polling, so messages gathered by an earlier call satisfy this one at once.
        while (Count(line) < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the loop head, where the deadline
            // decides.
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            // One recv takes one whole datagram, so each entry of messages_ is one message as it
            // was sent.
            ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                messages_.emplace_back(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    int Count(const std::string& line) const {
        return static_cast<int>(std::count_if(messages_.begin(), messages_.end(), [&](auto& m) {
            // The added line breaks make only whole lines match: "STATUS=1" is not found in
            // "STATUS=1 connection". A message counts once, however often it holds the line.
            return ("\n" + m + "\n").find("\n" + line + "\n") != std::string::npos;
        }));
    }
    // Every message so far, one per line, for failure output.
    std::string All() const {
        std::string all;
        for (const std::string& message : messages_)
            all += "[" + message + "]\n";
        return all;
    }

  private:
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> messages_;
};

TEST(NotifyTest, ReadyOnceListeningThenKeepAlivesStatusAndStopping) {
    FakeNotifySocket systemd;
    ScopedEnv socketVariable("NOTIFY_SOCKET", systemd.Path());
    // Keep-alives every 100 ms.
    ScopedEnv watchdog("WATCHDOG_USEC", "200000");
    // Port 0 lets the kernel pick a free port; WaitListening gives the one chosen.
    ChildProcess server({kServer, "--port", "0", "--no-history"});
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();

    ASSERT_TRUE(systemd.WaitFor("READY=1")) << systemd.All();
    EXPECT_TRUE(systemd.WaitFor("STATUS=0 connections, 0 texts/min")) << systemd.All();
    // Several, so they come from the loop and not once at start.
    EXPECT_TRUE(systemd.WaitFor("WATCHDOG=1", 5)) << systemd.All();

    LoopbackClient peer(*port);
    peer.Send("#Mhello");
    // The received bytes show that the server has handled the text before its status is checked.
    ASSERT_TRUE(peer.WaitReceived(std::string("#N#Mhello").size()));
    // The status changes at most every five seconds.
    EXPECT_TRUE(systemd.WaitFor("STATUS=1 connection, 1 texts/min", 1, std::chrono::seconds(12)))
        << systemd.All();
    EXPECT_EQ(systemd.Count("STOPPING=1"), 0);

    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
    // Datagrams already sent stay queued after the sender exits, so this may follow WaitForExit.
    EXPECT_TRUE(systemd.WaitFor("STOPPING=1")) << systemd.All();
    // Unix datagrams arrive in order, so once STOPPING=1 is read, every earlier READY=1 has been
    // gathered too.
    EXPECT_EQ(systemd.Count("READY=1"), 1);
}

// WATCHDOG_PID naming another process means the watchdog is not ours.
TEST(NotifyTest, WatchdogOfAnotherProcessGetsNoKeepAlive) {
    FakeNotifySocket systemd;
    ScopedEnv socketVariable("NOTIFY_SOCKET", systemd.Path());
    ScopedEnv watchdog("WATCHDOG_USEC", "200000");
    // The test's own process id, which the child can't have.
    ScopedEnv watchdogPid("WATCHDOG_PID", std::to_string(getpid()));
    ChildProcess server({kServer, "--port", "0", "--no-history"});
    ASSERT_TRUE(WaitListening(server)) << server.Errors();

    ASSERT_TRUE(systemd.WaitFor("READY=1")) << systemd.All();
    // At one keep-alive per 100 ms, about five would arrive in this time. READY=1 above proves
    // that the socket itself is in use.
    EXPECT_FALSE(systemd.WaitFor("WATCHDOG=1", 1, std::chrono::milliseconds(500))) << systemd.All();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

} // namespace
} // namespace test
