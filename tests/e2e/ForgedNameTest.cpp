// Names sent to forge the user list, seen by another client of the real daemon.
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

namespace test {
namespace {

const std::string kServer = PARLAN_SERVERD;

struct ForgeryCase {
    const char* what;
    std::string answer;
    std::string listed;
};

// Reads until done() holds, for at most 10 s.
template <class Condition> bool Until(LoopbackClient& client, Condition done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (client.Poll(); !done(); client.Poll()) {
        // done() is tested first, so a client whose connection has ended still passes if what it
        // received is enough.
        if (client.Ended() || std::chrono::steady_clock::now() > deadline)
            return false;
        // Waits at most 50 ms for input, so the deadline is looked at again even when the server
        // stays silent.
        pollfd ready{client.Handle(), POLLIN, 0};
        ::poll(&ready, 1, 50);
    }
    return true;
}

// The body of the last user list in what a client received.
std::string LastList(const std::string& received) {
    // Searching from the end skips earlier lists. A "#U" left inside a listed name would move this
    // match; the expected "_U" keeps it on the real tag.
    std::size_t at = received.rfind("#U");
    return at == std::string::npos ? std::string() : received.substr(at + 2);
}

TEST(ForgedNameTest, AnotherClientSeesEachForgeryAsOneHarmlessEntry) {
    std::string wide;
    std::string wideListed;
    // Stops at the first multiple of 7 bytes past 65536: 9363 copies, 65541 bytes. The expected
    // entry is cut to 256 bytes, 36 copies of "_Mspam_" and then "_Msp".
    while (wide.size() < (64u << 10)) {
        wide += "#Mspam;";
        wideListed += "_Mspam_";
    }
    const std::vector<ForgeryCase> cases = {
        {"separator", "mallory;admin", "mallory_admin"},
        {"list tag", "x#Ufake;", "x_Ufake_"},
        {"chat tag", "z#Mcarol: hi", "z_Mcarol: hi"},
        {"control bytes", "eve\r\n\x1b[2Jroot\a", "eve___[2Jroot_"},
        {"64 KiB", wide, wideListed.substr(0, 256)},
    };

    ChildProcess server({kServer, "--port", "0", "--listen", "127.0.0.1", "--no-history"});
    std::optional<uint16_t> port = WaitListening(server);
    ASSERT_TRUE(port) << server.Errors();
    LoopbackClient watcher(*port);
    ASSERT_TRUE(watcher.WaitReceived(2));
    watcher.Send("#NBob");
    ASSERT_TRUE(Until(watcher, [&] { return watcher.Received().ends_with("#UBob;"); }));

    for (const ForgeryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the lists received so far, so settled() must match a list sent after this point.
        watcher.TakeReceived();
        LoopbackClient forger(*port);
        ASSERT_TRUE(forger.WaitReceived(2));
        forger.Send("#N" + c.answer);
        watcher.Send("#NBob");
        // Either order is the collation's business; two entries is ours.
        auto settled = [&] {
            std::string list = LastList(watcher.Received());
            return list == "Bob;" + c.listed + ";" || list == c.listed + ";Bob;";
        };
        EXPECT_TRUE(Until(watcher, settled))
            << testing::PrintToString(LastList(watcher.Received()));
        // The longest list expected is "Bob;", 256 bytes and a semicolon, 261 in all.
        EXPECT_LT(LastList(watcher.Received()).size(), 300u);
        forger.Close();
        // The forger's leaving brings a fresh poll. Answering it gets Bob listed alone again, the
        // state from which the next case starts.
        ASSERT_TRUE(Until(watcher, [&] { return watcher.Received().ends_with("#N"); }));
        watcher.Send("#NBob");
        ASSERT_TRUE(Until(watcher, [&] { return watcher.Received().ends_with("#UBob;"); }));
    }
}

} // namespace
} // namespace test
