// Daemons of one room sharing its history through a real redis-server.
#include "tests/cluster/RedisServer.h"
#include "tests/support/Base64.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using List = std::vector<std::string>;

const std::string kServer = PARLAN_SERVERD;
constexpr std::string_view kJoined = "parlan-serverd: joined room";
constexpr std::string_view kWebLine = "parlan-serverd: web page on http://0.0.0.0:";
// "2026-12-15 23:15:00 " before each printed text.
constexpr std::size_t kTimeWidth = 20;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One text of a /history answer.
struct Shown {
    int64_t id = 0;
    int64_t time = 0;
    std::string message;
};

std::vector<Shown> Parse(const std::string& json) {
    static const std::regex kText(
        R"re(\{"id":(\d+),"time":(\d+),"tag":"(#[MP])","body":"([A-Za-z0-9+/=]*)"\})re");
    std::vector<Shown> texts;
    for (std::sregex_iterator at(json.begin(), json.end(), kText), end; at != end; ++at)
        texts.push_back({std::stoll((*at)[1]), std::stoll((*at)[2]),
                         (*at)[3].str() + FromBase64((*at)[4].str())});
    return texts;
}

List Messages(const std::vector<Shown>& texts) {
    List messages;
    for (const Shown& text : texts)
        messages.push_back(text.message);
    return messages;
}

// One daemon of the room with its own history file and page.
struct Node {
    Node(const std::string& url, const TempDir& dir, const std::string& name)
        : file(dir.File(name + ".sqlite")),
          process(std::make_unique<ChildProcess>(std::vector<std::string>{
              kServer, "--port", "0", "--web", "0", "--cluster", url, "--history", file})) {
        chatPort = WaitListening(*process).value_or(0);
        EXPECT_NE(chatPort, 0) << process->Errors();
        EXPECT_TRUE(process->WaitForError(kWebLine)) << process->Errors();
        const std::string& errors = process->Errors();
        webPort = static_cast<uint16_t>(
            std::stoi(errors.substr(errors.find(kWebLine) + kWebLine.size())));
    }

    // The status code and body of GET target on the page's port.
    std::pair<std::string, std::string> Get(const std::string& target) const {
        LoopbackClient client(webPort);
        client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        static const std::regex kLength("content-length: (\\d+)", std::regex::icase);
        auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            client.Poll();
            const std::string& text = client.Received();
            std::size_t end = text.find("\r\n\r\n");
            std::smatch match;
            std::string head = end == std::string::npos ? "" : text.substr(0, end);
            if (end != std::string::npos && std::regex_search(head, match, kLength) &&
                text.size() >= end + 4 + std::stoul(match[1]))
                return {head.substr(9, 3), text.substr(end + 4, std::stoul(match[1]))};
            if (client.Ended())
                break;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no answer to " << target << ": " << client.Received();
        return {};
    }
    std::vector<Shown> History(const std::string& query = "") const {
        auto [status, body] = Get("/history" + query);
        EXPECT_EQ(status, "200") << body;
        return Parse(body);
    }
    // The page's history once it holds what expected holds; the last one read
    // when the limit passes first. Asked ten times a second at most, below
    // the daemon's limit on new connections from one address.
    std::vector<Shown> HistoryWhen(const List& expected) const {
        std::vector<Shown> texts;
        for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            texts = History();
            if (Messages(texts) == expected)
                break;
        }
        return texts;
    }

    std::string file;
    std::unique_ptr<ChildProcess> process;
    uint16_t chatPort = 0;
    uint16_t webPort = 0;
};

// Sends each text alone and waits for it to come back, so that no two are
// read as one. A user list may come between (a node leaving the room).
void Say(LoopbackClient& client, const List& texts) {
    for (const std::string& text : texts) {
        client.TakeReceived();
        client.Send(text);
        auto deadline = Clock::now() + 10s;
        while (client.Received().find(text) == std::string::npos && Clock::now() < deadline) {
            client.WaitReceived(client.Received().size() + 1, 100ms);
        }
        ASSERT_NE(client.Received().find(text), std::string::npos) << client.Received();
    }
}

class ClusterHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override { redis.Start(); }

    std::unique_ptr<Node> StartNode(const std::string& name) {
        auto node = std::make_unique<Node>(redis.Url(), dir, name);
        EXPECT_TRUE(node->process->WaitForError(kJoined, 1)) << node->process->Errors();
        return node;
    }
    static std::unique_ptr<LoopbackClient> Connect(const Node& node) {
        auto client = std::make_unique<LoopbackClient>(node.chatPort);
        EXPECT_TRUE(client->WaitReceived(2));
        return client;
    }
    // --print-history with a file of its own that holds nothing.
    List Printed(const std::string& url, const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {
            kServer, "--print-history", "--history", dir.File("empty.sqlite"), "--cluster", url};
        arguments.insert(arguments.end(), more.begin(), more.end());
        ChildProcess print(arguments);
        EXPECT_EQ(print.WaitForExit(), 0) << print.Errors();
        List texts;
        std::string_view output = print.Output();
        while (!output.empty()) {
            std::size_t end = output.find('\n');
            std::string_view line = output.substr(0, end);
            texts.emplace_back(line.substr(std::min(kTimeWidth, line.size())));
            output.remove_prefix(end == output.npos ? output.size() : end + 1);
        }
        return texts;
    }

    RedisServer redis;
    TempDir dir;
};

// Node B starts after the texts were said, so its own file never saw them.
TEST_F(ClusterHistoryTest, ABrowserOnOneNodeReadsWhatWasSaidOnAnotherInPages) {
    auto a = StartNode("a");
    auto alpha = Connect(*a);
    const List said = {"#MAlpha: one", "#PAlpha: two \\\x01", "#MAlpha: three"};
    Say(*alpha, said);
    auto b = StartNode("b");

    std::vector<Shown> all = b->HistoryWhen(said);
    ASSERT_EQ(Messages(all), said);
    EXPECT_LT(all[0].id, all[1].id);
    // Scrolling up on node B pages backwards through the stream.
    EXPECT_EQ(Messages(b->History("?limit=2")), (List{said[1], said[2]}));
    EXPECT_EQ(Messages(b->History("?before=" + std::to_string(all[1].id))), List{said[0]});
    EXPECT_EQ(Messages(b->History("?before=" + std::to_string(all[0].id))), List{});

    const List printed = {"Alpha: one", "Alpha: two \\\\\\x01", "Alpha: three"};
    EXPECT_EQ(Printed(redis.Url()), printed);
    EXPECT_EQ(Printed(redis.Url(), {"--since", "-1h"}), printed);
    EXPECT_EQ(Printed(redis.Url(), {"--since", "2999-01-01"}), List{});
}

// Redis away: each node serves its own clients and its page reads its own
// file, which has what was said there meanwhile. Back: those texts join the
// stream once, in order, with the times they were received, before newer ones.
TEST_F(ClusterHistoryTest, RedisAwayTheNodeServesItsTextsBackTheyJoinTheStreamOnce) {
    auto a = StartNode("a");
    auto b = StartNode("b");
    auto alpha = Connect(*a);
    auto beta = Connect(*b);
    Say(*alpha, {"#Mbefore"});
    std::vector<Shown> streamed = b->HistoryWhen({"#Mbefore"});
    ASSERT_EQ(Messages(streamed), List{"#Mbefore"});

    redis.Stop();
    ASSERT_TRUE(a->process->WaitForError("cannot reach Redis")) << a->process->Errors();
    ASSERT_TRUE(b->process->WaitForError("cannot reach Redis")) << b->process->Errors();
    const List away = {"#Maway 1", "#Maway 2", "#Maway 3"};
    Say(*alpha, away);
    List local = {"#Mbefore"};
    local.insert(local.end(), away.begin(), away.end());
    EXPECT_EQ(Messages(a->HistoryWhen(local)), local);
    // A page that came from the stream asks again when Redis is back; one
    // that came from the file pages through the file.
    std::vector<Shown> fromFile = a->History();
    ASSERT_EQ(fromFile.size(), local.size());
    EXPECT_EQ(a->Get("/history?before=" + std::to_string(streamed[0].id)).first, "503");
    EXPECT_EQ(Messages(a->History("?before=" + std::to_string(fromFile[1].id))), List{"#Mbefore"});

    int64_t returned = NowMs();
    redis.Start();
    ASSERT_TRUE(a->process->WaitForError(kJoined, 2)) << a->process->Errors();
    ASSERT_TRUE(b->process->WaitForError(kJoined, 2)) << b->process->Errors();
    // This Redis came back empty: the stream holds what node A said while away.
    std::vector<Shown> shared = b->HistoryWhen(away);
    ASSERT_EQ(Messages(shared), away);
    for (const Shown& text : shared)
        EXPECT_LT(text.time, returned) << text.message;

    Say(*beta, {"#Mafter"});
    List expected = away;
    expected.push_back("#Mafter");
    EXPECT_EQ(Messages(a->HistoryWhen(expected)), expected);
    EXPECT_EQ(Messages(b->HistoryWhen(expected)), expected);
    EXPECT_EQ(Messages(a->History("?before=" + std::to_string(fromFile[1].id))), List{"#Mbefore"});
    EXPECT_EQ(Printed(redis.Url()), (List{"away 1", "away 2", "away 3", "after"}));
}

// --print-history in a room whose Redis is away says so and prints the file.
TEST_F(ClusterHistoryTest, PrintHistoryWithoutRedisFallsBackToTheFile) {
    std::string url = redis.Url();
    redis.Stop();
    ChildProcess print(
        {kServer, "--print-history", "--history", dir.File("empty.sqlite"), "--cluster", url});
    EXPECT_EQ(print.WaitForExit(), 0);
    EXPECT_NE(print.Errors().find("cannot reach Redis at 127.0.0.1:"), std::string::npos)
        << print.Errors();
    EXPECT_NE(print.Errors().find("printing this server's own file instead"), std::string::npos);
    EXPECT_EQ(print.Output(), "");
}

} // namespace
} // namespace test
