#include "tests/cluster/RedisServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/MetricsScrape.h"
#include "tests/support/TempDir.h"
#include "tests/web/WebPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kServer = PARLAN_SERVERD;
// A node writes this line when it has entered the room, and again after each return to it.
constexpr std::string_view kJoined = "parlan-serverd: joined room";

int Count(const std::string& text, std::string_view part) {
    int seen = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++seen;
    return seen;
}

// A sound chat client: it answers once per read that holds polls, and keeps
// every byte it received.
class Client {
  public:
    Client(uint16_t port, std::string name) : connection_(port), name_(std::move(name)) {}

    // Counts the polls in all that was received so far, so one that came in two halves is counted
    // once it is whole. With 1 answered and 3 seen it sends a single answer and sets answered_ to
    // 3.
    void Pump() {
        connection_.Poll();
        int polls = Count(connection_.Received(), "#N");
        if (polls > answered_) {
            answered_ = polls;
            connection_.Send("#N" + name_);
        }
    }
    void Send(const std::string& bytes) { connection_.Send(bytes); }
    int Handle() const { return connection_.Handle(); }
    const std::string& Received() const { return connection_.Received(); }
    // The names of the newest user list message, as one string.
    std::string LastList() const {
        const std::string& all = Received();
        auto start = all.rfind("#U");
        if (start == std::string::npos)
            return "(none)";
        auto end = all.find('#', start + 2);
        // From "#Uanna;bob;#N" this takes the 9 characters "anna;bob;", up to the next message; a
        // list at the very end is taken whole.
        return all.substr(start + 2, end == std::string::npos ? end : end - start - 2);
    }

  private:
    LoopbackClient connection_;
    std::string name_;
    int answered_ = 0;
};

// Runs every client until done() holds; false when the limit passes first.
template <class Condition>
bool RunUntil(const std::vector<Client*>& clients, Condition done,
              std::chrono::milliseconds limit = 10s) {
    // Clients left out of the list are not pumped: they read nothing and answer no poll while this
    // runs. The condition is tested after the pumping and before the clock, so one that comes true
    // in the last round still counts.
    auto deadline = Clock::now() + limit;
    for (;;) {
        for (Client* client : clients)
            client->Pump();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::vector<pollfd> watched;
        for (Client* client : clients)
            watched.push_back({client->Handle(), POLLIN, 0});
        // Wakes when a client has something to read, and after 20 ms at the latest, as done() may
        // depend on things these handles do not show.
        poll(watched.data(), watched.size(), 20);
    }
}

// Connects a client and runs everybody until its own name is listed, so that
// no client holds two polls at once (the server would read two answers as one).
std::unique_ptr<Client> Join(uint16_t port, const std::string& name, std::vector<Client*> others) {
    auto client = std::make_unique<Client>(port, name);
    others.push_back(client.get());
    bool listed = RunUntil(others, [&] {
        // The semicolon put in front lets the first name match like the others, while "bob" does
        // not match "bobby".
        return (";" + client->LastList()).find(";" + name + ";") != std::string::npos;
    });
    EXPECT_TRUE(listed) << name << " sees " << client->LastList();
    return client;
}

class ClusterDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override { redis.Start(); }

    // A daemon on a free port in the room; waits until it listens.
    std::unique_ptr<ChildProcess> StartNode(const std::string& url) {
        // A history file of its own, as every server of a real room has.
        std::string history = files.File("node" + std::to_string(ports.size()) + ".sqlite");
        auto node = std::make_unique<ChildProcess>(
            std::vector<std::string>{kServer, "--port", "0", "--cluster", url, "--metrics",
                                     "127.0.0.1:0", "--history", history});
        auto port = WaitListening(*node);
        EXPECT_TRUE(port);
        ports[node.get()] = port.value_or(0);
        metricsPorts[node.get()] = WaitMetricsPort(*node).value_or(0);
        return node;
    }
    // A node's figures; empty when it did not answer.
    Scrape MetricsOf(const std::unique_ptr<ChildProcess>& node) {
        return ParseScrape(ScrapeText(metricsPorts[node.get()]).value_or(""));
    }
    std::unique_ptr<ChildProcess> StartJoinedNode() {
        auto node = StartNode(redis.Url());
        EXPECT_TRUE(node->WaitForError(kJoined, 1)) << node->Errors();
        return node;
    }
    uint16_t PortOf(const std::unique_ptr<ChildProcess>& node) { return ports[node.get()]; }

    RedisServer redis;
    TempDir files;
    std::map<ChildProcess*, uint16_t> ports;
    std::map<ChildProcess*, uint16_t> metricsPorts;
};

TEST_F(ClusterDaemonTest, TwoNodesChatBothWaysOnceEachInOrder) {
    // One node finds the room in set.ini beside its executable, the other on its command line.
    TempDir dir;
    // The executable is copied so that set.ini can lie beside it without touching the build
    // folder.
    std::filesystem::copy_file(kServer, dir.Path() / "parlan-serverd");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the node starts.
    std::ofstream(dir.Path() / "set.ini") << "[Cluster]\nUrl=" << redis.Url() << "\n";
    ChildProcess a({dir.File("parlan-serverd"), "--port", "0"});
    auto aPort = WaitListening(a);
    ASSERT_TRUE(aPort);
    ASSERT_TRUE(a.WaitForError(kJoined, 1)) << a.Errors();
    auto b = StartJoinedNode();

    auto annaClient = Join(*aPort, "anna", {});
    auto bobClient = Join(PortOf(b), "bob", {});
    Client &anna = *annaClient, &bob = *bobClient;
    // Both lists must show both names first, or a text could be sent before the nodes know each
    // other's clients.
    ASSERT_TRUE(
        RunUntil({&anna, &bob},
                 [&] { return anna.LastList() == "anna;bob;" && bob.LastList() == "anna;bob;"; }))
        << anna.LastList() << " / " << bob.LastList();

    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) {
        Client& from = i % 2 ? bob : anna;
        // The sender changes each time and every third text is a #P: "#Panna 0", "#Mbob 1",
        // "#Manna 2", "#Pbob 3". With one digit each, no text is the beginning of another, which
        // keeps the counts below exact.
        texts.push_back((i % 3 ? "#M" : "#P") + std::string(i % 2 ? "bob " : "anna ") +
                        std::to_string(i));
        from.Send(texts.back());
        // One text at a time: the protocol reads whatever waits as one message.
        ASSERT_TRUE(RunUntil({&anna, &bob}, [&] {
            return Count(anna.Received(), texts.back()) >= 1 &&
                   Count(bob.Received(), texts.back()) >= 1;
        })) << texts.back();
    }
    // The condition never holds, so this just runs for 300 ms to let a second copy of a text
    // arrive, if there is one.
    RunUntil(
        {&anna, &bob}, [] { return false; }, 300ms);
    for (Client* client : {&anna, &bob}) {
        std::string all;
        for (const std::string& text : texts) {
            EXPECT_EQ(Count(client->Received(), text), 1) << text;
            all += text;
        }
        // Texts, in order, with nothing between them.
        EXPECT_NE(client->Received().find(all), std::string::npos);
    }
    // Each node logs the other's texts like its own.
    for (ChildProcess* node : {&a, b.get()}) {
        // Only the length of this string is used. "#Panna 0" adds "anna 0" and a newline, 7 bytes,
        // and Bob's texts 6 each, so the ten make 65.
        std::string log;
        for (auto text = texts.rbegin(); text != texts.rend(); ++text)
            log += text->substr(2) + "\n";
        ASSERT_TRUE(node->WaitForOutputSize(log.size()));
    }
    std::string aLog = a.Output();
    // Bob is on the other node, so his text can be in this log only by way of the room.
    EXPECT_NE(aLog.find("bob 1"), std::string::npos) << aLog;
    EXPECT_NE(b->Output().find("anna 0"), std::string::npos) << b->Output();
}

// A browser is one more client of its node, so the room reaches it too.
TEST_F(ClusterDaemonTest, ABrowserOnOneNodeChatsWithAClientOnAnother) {
    auto a = StartJoinedNode();
    ChildProcess b({kServer, "--port", "0", "--web", "0", "--cluster", redis.Url(), "--history",
                    files.File("browser.sqlite")});
    ASSERT_TRUE(WaitListening(b));
    std::string_view webLine = "parlan-serverd: web page on http://0.0.0.0:";
    ASSERT_TRUE(b.WaitForError(kJoined, 1)) << b.Errors();
    ASSERT_TRUE(b.WaitForError(webLine)) << b.Errors();
    std::string errors = b.Errors();
    auto webPort =
        static_cast<uint16_t>(std::stoi(errors.substr(errors.find(webLine) + webLine.size())));

    auto annaClient = Join(PortOf(a), "anna", {});
    Client& anna = *annaClient;
    WebPeer browser(webPort);
    std::size_t seen = 0;
    // Answers each poll, as the page does: one message is one protocol message.
    auto pump = [&] {
        browser.Poll();
        for (; seen < browser.Messages().size(); ++seen) {
            if (browser.Messages()[seen] == "#N")
                browser.Send("#Nweb");
        }
    };
    auto lastList = [&] {
        for (auto m = browser.Messages().rbegin(); m != browser.Messages().rend(); ++m) {
            if (m->starts_with("#U"))
                return m->substr(2);
        }
        return std::string("(none)");
    };
    auto runUntil = [&](auto done) {
        return RunUntil({&anna}, [&] {
            pump();
            return done();
        });
    };
    ASSERT_TRUE(runUntil([&] {
        return anna.LastList() == "anna;web;" && lastList() == "anna;web;";
    })) << anna.LastList()
        << " / " << lastList() << " / " << browser.Status();

    anna.Send("#Manna: hello, browser");
    ASSERT_TRUE(runUntil([&] { return browser.Has("#Manna: hello, browser"); }));
    browser.Send("#Mweb: hello, anna");
    ASSERT_TRUE(runUntil([&] { return Count(anna.Received(), "#Mweb: hello, anna") == 1; }))
        << anna.Received();
    EXPECT_TRUE(a->WaitForOutput("web: hello, anna\n")) << a->Output();
}

// The chat port, the page with a browser on it and the two links to Redis
// are all on the one event loop: one epoll descriptor for the process.
TEST_F(ClusterDaemonTest, OneEpollDescriptorForListenersRoomAndBrowsers) {
    TempDir dir;
    const std::string control = dir.File("control");
    ChildProcess node({kServer, "--port", "0", "--web", "0", "--cluster", redis.Url(), "--control",
                       control, "--history", files.File("epoll.sqlite")});
    auto port = WaitListening(node);
    ASSERT_TRUE(port);
    std::string_view webLine = "parlan-serverd: web page on http://0.0.0.0:";
    ASSERT_TRUE(node.WaitForError(kJoined, 1)) << node.Errors();
    ASSERT_TRUE(node.WaitForError(webLine)) << node.Errors();
    std::string errors = node.Errors();
    auto webPort =
        static_cast<uint16_t>(std::stoi(errors.substr(errors.find(webLine) + webLine.size())));
    auto chat = Join(*port, "anna", {});
    WebPeer browser(webPort);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!browser.Upgraded() && std::chrono::steady_clock::now() < deadline) {
        browser.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(browser.Upgraded());
    // A control peer that holds its connection open, so that the socket's
    // peer and timer are in use too.
    int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    control.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(peer, "wh", 2, MSG_NOSIGNAL), 2);

    int epolls = 0;
    std::string folder = "/proc/" + std::to_string(node.Pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        epolls += !error && target.string() == "anon_inode:[eventpoll]";
    }
    EXPECT_EQ(epolls, 1);
    // The peer is still served: it gets its answer once the request ends.
    ASSERT_EQ(send(peer, "o\n", 2, MSG_NOSIGNAL), 2);
    std::string answer;
    char buffer[256];
    for (ssize_t got; (got = recv(peer, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    close(peer);
    EXPECT_EQ(answer.rfind("ok\naddress\t", 0), 0u) << answer;
}

TEST_F(ClusterDaemonTest, ListsConvergeALateNodeCatchesUpAndAKilledNodeLeaves) {
    auto a = StartJoinedNode();
    auto b = StartJoinedNode();
    auto annaClient = Join(PortOf(a), "anna", {});
    auto bobClient = Join(PortOf(b), "bob", {});
    Client &anna = *annaClient, &bob = *bobClient;
    // Arno joins Anna's node, which polls her too, so she has to be pumped along with him.
    auto arno = Join(PortOf(a), "Arno", {&anna, &bob});
    // Sorted without regard to case: by byte value "Arno" would come before "anna".
    const std::string three = "anna;Arno;bob;";
    ASSERT_TRUE(RunUntil({&anna, arno.get(), &bob},
                         [&] {
                             return anna.LastList() == three && arno->LastList() == three &&
                                    bob.LastList() == three;
                         }))
        << anna.LastList() << " / " << bob.LastList();

    // A node that starts later lists everybody at its first client's answer.
    auto c = StartJoinedNode();
    // Not made with Join, which would pass over a first list that lacks somebody. Here the first
    // list to arrive must already be complete.
    auto carlClient = std::make_unique<Client>(PortOf(c), "carl");
    Client& carl = *carlClient;
    ASSERT_TRUE(RunUntil({&carl}, [&] { return carl.LastList() != "(none)"; }));
    EXPECT_EQ(carl.LastList(), "anna;Arno;bob;carl;");
    ASSERT_TRUE(RunUntil({&anna, arno.get(), &bob, &carl},
                         [&] { return bob.LastList() == "anna;Arno;bob;carl;"; }));

    // A local leave polls only that node's clients.
    int bobPolls = Count(bob.Received(), "#N");
    int carlPolls = Count(carl.Received(), "#N");
    // Destroying the client closes its connection, which is how the node learns that he left.
    arno.reset();
    ASSERT_TRUE(RunUntil({&anna, &bob, &carl}, [&] {
        return carl.LastList() == "anna;bob;carl;" && bob.LastList() == "anna;bob;carl;";
    })) << carl.LastList();
    EXPECT_EQ(Count(bob.Received(), "#N"), bobPolls);
    EXPECT_EQ(Count(carl.Received(), "#N"), carlPolls);

    auto killed = Clock::now();
    // SIGKILL cannot be caught, so the node has no chance to say that it leaves; the others must
    // notice its silence.
    b->Signal(SIGKILL);
    // Bob's node is dead, so he is no longer pumped. RunUntil allows 10 s, and the tighter bound
    // is checked on its own below.
    ASSERT_TRUE(RunUntil(
        {&anna, &carl},
        [&] { return anna.LastList() == "anna;carl;" && carl.LastList() == "anna;carl;"; }))
        << anna.LastList() << " / " << carl.LastList();
    // The bound is 5 s; a second more for a loaded machine.
    EXPECT_LT(Clock::now() - killed, 6s);
}

TEST_F(ClusterDaemonTest, RedisStoppedAndStartedUnderARunningCluster) {
    auto a = StartJoinedNode();
    auto b = StartJoinedNode();
    auto annaClient = Join(PortOf(a), "anna", {});
    auto bobClient = Join(PortOf(b), "bob", {});
    Client &anna = *annaClient, &bob = *bobClient;
    ASSERT_TRUE(RunUntil({&anna, &bob}, [&] { return bob.LastList() == "anna;bob;"; }));
    EXPECT_EQ(MetricsOf(a)["parlan_cluster_link_up"], 1);

    redis.Stop();
    ASSERT_TRUE(a->WaitForError("Redis", 1)) << a->Errors();
    ASSERT_TRUE(b->WaitForError("Redis", 1)) << b->Errors();
    Scrape outage = MetricsOf(a);
    ASSERT_EQ(outage.count("parlan_cluster_link_up"), 1u);
    EXPECT_EQ(outage["parlan_cluster_link_up"], 0);
    // Alone, each lists its own clients and still relays to them.
    ASSERT_TRUE(RunUntil({&anna, &bob},
                         [&] { return anna.LastList() == "anna;" && bob.LastList() == "bob;"; }))
        << anna.LastList() << " / " << bob.LastList();
    anna.Send("#Monly here");
    ASSERT_TRUE(RunUntil({&anna, &bob}, [&] { return Count(anna.Received(), "#Monly here"); }));

    redis.Start();
    ASSERT_TRUE(a->WaitForError(kJoined, 2)) << a->Errors();
    ASSERT_TRUE(b->WaitForError(kJoined, 2)) << b->Errors();
    ASSERT_TRUE(
        RunUntil({&anna, &bob},
                 [&] { return anna.LastList() == "anna;bob;" && bob.LastList() == "anna;bob;"; }))
        << anna.LastList() << " / " << bob.LastList();
    bob.Send("#Mback");
    ASSERT_TRUE(RunUntil({&anna, &bob}, [&] { return Count(anna.Received(), "#Mback") == 1; }));
    EXPECT_EQ(Count(bob.Received(), "#Monly here"), 0);
    // Bob's text reached Anna's node through the room, hers stayed there.
    Scrape back = MetricsOf(a);
    EXPECT_EQ(back["parlan_cluster_link_up"], 1);
    EXPECT_EQ(back["parlan_cluster_texts_received_total"], 1);
    EXPECT_EQ(back["parlan_texts_relayed_total"], 1);
    EXPECT_EQ(MetricsOf(b)["parlan_texts_relayed_total"], 1);
    // One report for the whole outage, however many retries it took.
    EXPECT_EQ(Count(a->Errors(), "cannot reach Redis"), 1) << a->Errors();
}

TEST_F(ClusterDaemonTest, RedisAbsentAtStartServesAloneThenJoins) {
    // SetUp has started Redis already, so its URL is known; stopping it leaves the node with a
    // good address where nobody answers.
    redis.Stop();
    // StartJoinedNode would wait for a join that cannot come yet.
    auto a = StartNode(redis.Url());
    ASSERT_TRUE(a->WaitForError("Redis", 1)) << a->Errors();
    auto annaClient = Join(PortOf(a), "anna", {});
    // Both are on the same node, so Anna must be pumped to answer the poll that the newcomer
    // causes.
    auto arnoClient = Join(PortOf(a), "arno", {annaClient.get()});
    Client &anna = *annaClient, &arno = *arnoClient;
    ASSERT_TRUE(RunUntil({&anna, &arno}, [&] { return arno.LastList() == "anna;arno;"; }));
    anna.Send("#Mhi");
    ASSERT_TRUE(RunUntil({&anna, &arno}, [&] { return Count(arno.Received(), "#Mhi") == 1; }));

    redis.Start();
    // The first join of this node, hence 1, although it has been serving for a while.
    ASSERT_TRUE(a->WaitForError(kJoined, 1)) << a->Errors();
    auto b = StartJoinedNode();
    auto bobClient = Join(PortOf(b), "bob", {&anna, &arno});
    Client& bob = *bobClient;
    // Anna and Arno connected before there was a room, and the later node must list them all the
    // same.
    ASSERT_TRUE(RunUntil(
        {&anna, &arno, &bob},
        [&] { return bob.LastList() == "anna;arno;bob;" && anna.LastList() == "anna;arno;bob;"; }))
        << bob.LastList() << " / " << anna.LastList();
    EXPECT_EQ(Count(a->Errors(), "cannot reach Redis"), 1) << a->Errors();
}

TEST(ClusterOptionTest, ABadUrlIsRefusedBeforeListening) {
    ChildProcess node({kServer, "--port", "0", "--cluster", "redis://host/{room}", "--no-history"});
    EXPECT_EQ(node.WaitForExit(), 2);
    EXPECT_NE(node.Errors().find("bad cluster URL"), std::string::npos) << node.Errors();
}

} // namespace
} // namespace test
