// Two parlan-chat processes talking through the real headless server.
#include "tests/client/ServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace test {
namespace {

const std::string kChat = PARLAN_CHAT_PATH;
const std::string kServer = PARLAN_SERVERD_PATH;

// True if some "* users: ..." line lists exactly these names, in any order.
bool ListsExactly(std::string_view output, std::multiset<std::string> names) {
    const std::string_view prefix = "* users: ";
    for (size_t at = 0; (at = output.find(prefix, at)) != std::string_view::npos;) {
        at += prefix.size();
        std::string_view line = output.substr(at, output.find('\n', at) - at);
        std::multiset<std::string> listed;
        for (size_t begin = 0;;) {
            size_t end = line.find(", ", begin);
            listed.emplace(line.substr(begin, end - begin));
            if (end == std::string_view::npos)
                break;
            begin = end + 2;
        }
        if (listed == names)
            return true;
    }
    return false;
}

class ChatWithServerTest : public ServerFixture {
  protected:
    ChatWithServerTest() : ServerFixture(kServer) {}

    std::unique_ptr<ChildProcess> Join(const std::string& name,
                                       std::vector<std::string> options = {}) {
        std::vector<std::string> argv{kChat, "--port", port_};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(name);
        auto chat = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(chat->Started());
        return chat;
    }
};

TEST_F(ChatWithServerTest, TwoClientsSeeEachOtherComeAndGoAndTalk) {
    // One name in UTF-8 bytes: names pass through unchanged.
    const std::string alice = "alice", boris = "\xd0\x91\xd0\xbe\xd1\x80\xd0\xb8\xd1\x81";
    std::unique_ptr<ChildProcess> a = Join(alice, {"--no-reconnect"});
    ASSERT_TRUE(a->WaitForOutput([&](auto out) { return ListsExactly(out, {alice}); }))
        << a->Output();
    std::unique_ptr<ChildProcess> b = Join(boris);
    EXPECT_TRUE(a->WaitForOutput("* " + boris + " joined\n")) << a->Output();
    EXPECT_TRUE(b->WaitForOutput([&](auto out) {
        return ListsExactly(out, {alice, boris});
    })) << b->Output();

    ASSERT_TRUE(a->Write("hello from alice\n"));
    EXPECT_TRUE(b->WaitForOutput("alice: hello from alice\n")) << b->Output();
    ASSERT_TRUE(b->Write("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 #M1\n"));
    EXPECT_TRUE(
        a->WaitForOutput(boris + ": \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 #M1\n"))
        << a->Output();
    // The sender gets its own text back, as everybody does.
    EXPECT_TRUE(a->WaitForOutput("alice: hello from alice\n"));

    // Leaving ends the client well, and the other is told once the list settles.
    size_t seen = a->Output().size();
    b->CloseInput();
    EXPECT_EQ(b->WaitForExit(), 0) << b->Errors();
    EXPECT_TRUE(a->WaitForOutput("* " + boris + " left\n", 10s, seen)) << a->Output();
    EXPECT_EQ(a->Output().find("joined", seen), std::string::npos) << a->Output();

    // Stopping the server ends the remaining client with its reason.
    EXPECT_TRUE(StopServer(server_));
    EXPECT_EQ(a->WaitForExit(), 1);
    EXPECT_NE(a->Errors().find("the server closed the connection"), std::string::npos)
        << a->Errors();
}

// A line longer than one read of the server's once lost its tail: 100,000
// bytes arrived as 65,534. Now it arrives whole, as texts each with the name.
TEST_F(ChatWithServerTest, AHundredThousandByteLineArrivesWholeAtAPlainReader) {
    LoopbackClient reader(static_cast<uint16_t>(std::stoi(port_)));
    std::unique_ptr<ChildProcess> a = Join("alice", {"--no-timestamps"});
    std::string line;
    for (int i = 0; line.size() < 100'000; ++i)
        line += (i % 7 ? "word" : "ΣΣΣ") + std::to_string(i) + (i % 13 ? " " : "");
    line += "end";
    ASSERT_TRUE(a->Write(line + "\n"));
    ASSERT_TRUE(a->WaitForOutput("end\n", 30s)) << a->Output().size();

    const std::string head = "#Malice: ";
    while (!reader.Received().ends_with("end"))
        ASSERT_TRUE(reader.WaitReceived(reader.Received().size() + 1)) << reader.Received().size();
    std::string joined;
    size_t texts = 0;
    const std::string& got = reader.Received();
    for (size_t at = got.find(head); at != std::string::npos; ++texts) {
        size_t next = got.find("#", at + head.size());
        joined += got.substr(at + head.size(), next - at - head.size());
        at = next == std::string::npos ? next : got.find(head, next);
    }
    EXPECT_GE(texts, 25u);
    EXPECT_EQ(joined, line);
}

} // namespace
} // namespace test
