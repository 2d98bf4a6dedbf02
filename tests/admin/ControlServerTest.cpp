/*
 * Drives a control server on a Unix socket in a temp folder and checks its answers, its journal
 * lines, its limits and what it does with a path that is already taken. Test and server share one
 * thread, so a peer is served only while the test runs the loop's ProcessEvents. ServeUntilClosed
 * does that while it also reads the peer's socket, and Ask builds on it for one connection with
 * one request and its whole answer. The journal callback appends to journal_, which the tests
 * compare after the exchange.
 */
#include "admin/ControlServer.h"
#include "admin/Protocol.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {
namespace {

using namespace std::chrono_literals;

class OneConnectionRoom : public admin::Room {
  public:
    std::vector<admin::ConnectionInfo> Who() override {
        // Nothing is set here for the name, since and queued columns; the who test expects them as
        // "-", 1970-01-01T00:00:00Z and 0.
        admin::ConnectionInfo info;
        info.id = 1;
        info.address = *admin::ParseAddress("192.0.2.1");
        info.endpoint = "192.0.2.1:5000";
        info.kind = "chat";
        info.node = "local";
        return {info};
    }
    bool Kick(uint64_t) override { return true; }
    std::vector<admin::Stat> Stats() override { return {}; }
};

// The caller owns the descriptor; -1 means no connection. A Unix stream connect completes once it
// is queued at the listener, so it returns before the server's loop has run, which a single thread
// depends on.
int Connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() writes no terminator; the zeroed struct and the byte held back supply it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A control server in a temp folder, driven as the daemon's loop drives it.
class ControlServerTest : public testing::Test {
  protected:
    // 200ms is the deadline the silent peer runs into, 4 the number of peers the limit test fills
    // up.
    ControlServerTest()
        : server_(loop_, room_, bans_,
                  [this](const std::string& line) { journal_.push_back(line); }, {200ms, 4}) {}

    void SetUp() override { ASSERT_TRUE(server_.Open(path_).ok); }

    // Serves until the peer's socket ends; everything it was sent.
    std::string ServeUntilClosed(int fd, std::chrono::milliseconds limit = 3s) {
        std::string received;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Both sides are polled together, and the 50 ms cap lets the deadline be checked even
            // when neither stirs.
            pollfd ready[] = {{loop_.Handle(), POLLIN, 0}, {fd, POLLIN, 0}};
            poll(ready, 2, 50);
            if (ready[0].revents)
                loop_.ProcessEvents();
            char buffer[4096];
            // The descriptor is blocking and this runs even when only the loop was ready; without
            // MSG_DONTWAIT the one thread that can serve the peer would hang here.
            ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                received.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return received;
        }
        ADD_FAILURE() << "the control socket did not close";
        return received;
    }

    // Works only because the server closes after one answer. The request waits in the socket
    // buffer until ServeUntilClosed lets the server accept.
    std::string Ask(const std::string& request) {
        int fd = Connect(path_);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string answer = ServeUntilClosed(fd);
        close(fd);
        return answer;
    }

    // The order counts: path_ is made from dir_, and server_ comes last, so that the loop, room,
    // bans and journal it was given are built before it and destroyed after it.
    TempDir dir_;
    std::string path_ = dir_.File("control");
    net::Loop loop_;
    OneConnectionRoom room_;
    admin::Bans bans_;
    std::vector<std::string> journal_;
    admin::ControlServer server_;
};

TEST_F(ControlServerTest, AnswersOneRequestAndJournalsItWithThePeersUid) {
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    EXPECT_EQ(Ask("who\n"), "ok\naddress\tkind\tnode\tname\tsince\tqueued\n"
                            "192.0.2.1:5000\tchat\tlocal\t-\t1970-01-01T00:00:00Z\t0\n.\n");
    EXPECT_EQ(Ask("kick 192.0.2.1\n"), "ok\n1 connection closed\n.\n");
    const std::string uid = "control: uid " + std::to_string(getuid()) + ": ";
    EXPECT_EQ(journal_, (std::vector<std::string>{uid + "who: 1 connection",
                                                  uid + "kick 192.0.2.1: 1 connection closed"}));
}

TEST_F(ControlServerTest, OverlongAndBadRequestsAreRefused) {
    // No newline is ever sent, so the refusal has to come from the length alone.
    EXPECT_EQ(Ask(std::string(admin::kMaxRequest + 100, 'a')), "error request too long\n.\n");
    EXPECT_EQ(Ask(std::string("who\x1b\n")), "error control characters in the request\n.\n");
    // Refused requests are journaled too; the assertion also guards the index below.
    ASSERT_EQ(journal_.size(), 2u);
    EXPECT_NE(journal_[0].find("request longer than 1024 bytes refused"), std::string::npos);
}

// A peer that never finishes its request, or never reads the answer, is
// dropped at the deadline; the others are served meanwhile.
TEST_F(ControlServerTest, SilentPeerIsDroppedAndOthersServed) {
    int silent = Connect(path_);
    ASSERT_GE(silent, 0);
    send(silent, "wh", 2, MSG_NOSIGNAL);
    EXPECT_EQ(Ask("bans\n"), "ok\n.\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ServeUntilClosed(silent), "");
    // Far above the 200 ms deadline for slow machines, yet below the 3 s at which ServeUntilClosed
    // gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    close(silent);
    // The one line is for "bans"; the unfinished request leaves none.
    EXPECT_EQ(journal_.size(), 1u);
}

TEST_F(ControlServerTest, PeersPastTheLimitAreClosedAtOnce) {
    std::vector<int> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(Connect(path_));
    int extra = Connect(path_);
    ASSERT_GE(extra, 0);
    // 150 ms is shorter than the 200 ms deadline, so a close seen in time can only come from the
    // limit.
    EXPECT_EQ(ServeUntilClosed(extra, 150ms), "");
    for (int fd : held)
        close(fd);
    close(extra);
}

// Out of descriptors the listening socket stays readable; the server must
// rest rather than spin, and serve the peer once descriptors are back.
TEST_F(ControlServerTest, OutOfDescriptorsRestsInsteadOfSpinning) {
    int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // dup() returns the lowest free number. If that is 9, a limit of 9 allows only 0 to 8, all
    // taken, so the server's accept finds no descriptor. The peer's socket is made beforehand
    // because connect needs no new one.
    int next = dup(peer);
    close(next);
    // Only the soft limit drops; with the hard one kept, the old value can be restored without
    // privileges.
    rlimit low{static_cast<rlim_t>(next), old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    pollfd ready{loop_.Handle(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    loop_.ProcessEvents();
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "still readable: the loop would spin";
    setrlimit(RLIMIT_NOFILE, &old);

    send(peer, "bans\n", 5, MSG_NOSIGNAL);
    EXPECT_EQ(ServeUntilClosed(peer), "ok\n.\n");
    close(peer);
}

TEST(ControlSocketPathTest, StaleSocketIsReplacedButNotALiveOneOrAFile) {
    TempDir dir;
    net::Loop loop;
    OneConnectionRoom room;
    admin::Bans bans;
    auto journal = [](const std::string&) {};
    const std::string path = dir.File("control");
    {
        // Left behind by a server that was killed: the file stays.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    admin::ControlServer first(loop, room, bans, journal);
    ASSERT_TRUE(first.Open(path).ok);

    admin::ControlServer second(loop, room, bans, journal);
    admin::Outcome refused = second.Open(path);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("in use by another server"), std::string::npos) << refused.error;
    first.Close();
    // Close also removes the socket file.
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    WriteFile(dir.File("notes"), "keep me");
    // A regular file must be refused before anything is unlinked, which the unchanged content
    // shows.
    admin::Outcome file = second.Open(dir.File("notes"));
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(ReadFile(dir.File("notes")), "keep me");
}

} // namespace
} // namespace test
