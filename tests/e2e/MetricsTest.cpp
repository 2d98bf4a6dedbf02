// GET /metrics of the real daemon, checked by promtool and against what the
// test's own clients did.
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/MetricsScrape.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace {

const std::string kServer = PARLAN_SERVERD;
const std::string kCtl = PARLAN_SERVERCTL;
const std::string kPromtool = "/usr/bin/promtool";

// Builds a series name as it stands in a scrape, for use as a key: Closed("peer") gives
// parlan_connections_closed_total{kind="chat",reason="peer"}. The labels must keep this order to
// match.
std::string Closed(const std::string& reason, const std::string& kind = "chat") {
    return "parlan_connections_closed_total{kind=\"" + kind + "\",reason=\"" + reason + "\"}";
}

// promtool's verdict on a scrape: empty when it passes, else what it said.
std::string PromtoolProblems(const std::string& scrape) {
    ChildProcess promtool({kPromtool, "check", "metrics"});
    promtool.Write(scrape);
    // promtool reads its input to the end, so without this close it would wait for more until the
    // 30 s run out.
    promtool.CloseInput();
    std::optional<int> status = promtool.WaitForExit(30s);
    // An empty optional is not equal to 0, so a promtool that does not finish in time counts as a
    // problem, with status "none".
    if (status == 0)
        return {};
    return "status " + (status ? std::to_string(*status) : "none") + ": " + promtool.Output() +
           promtool.Errors();
}

// Runs a daemon with chat and metrics on ports the system picks, and gives the tests clients,
// scrapes and operator commands against it. A test calls Start() before the other helpers: until
// then the ports are 0 and server_ is null.
class MetricsTest : public testing::Test {
  protected:
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {kServer,       "--port",    "0",      "--metrics",
                                         "127.0.0.1:0", "--control", control_, "--no-chat-log"};
        // Just the first extra argument is looked at, so a test that wants a history must pass
        // "--history" first.
        if (extra.empty() || extra[0] != "--history")
            argv.push_back("--no-history");
        argv.insert(argv.end(), extra.begin(), extra.end());
        server_ = std::make_unique<ChildProcess>(argv);
        // ASSERT returns from the function without a value, so Start() has to be void and hands
        // the ports on in members.
        std::optional<uint16_t> port = WaitListening(*server_);
        ASSERT_TRUE(port) << server_->Errors();
        chatPort_ = *port;
        std::optional<uint16_t> metrics = WaitMetricsPort(*server_);
        ASSERT_TRUE(metrics) << server_->Errors();
        metricsPort_ = *metrics;
    }

    std::string TakeText() {
        std::optional<HttpAnswer> answer = HttpGet(metricsPort_, "/metrics");
        // An EXPECT, as this function returns a value and an ASSERT would not compile. No answer
        // gives an empty text.
        EXPECT_TRUE(answer);
        if (!answer)
            return {};
        EXPECT_EQ(answer->status, "200");
        EXPECT_NE(answer->head.find("content-type: text/plain; version=0.0.4; charset=utf-8"),
                  std::string::npos)
            << answer->head;
        return answer->body;
    }
    Scrape Take() { return ParseScrape(TakeText()); }
    // Scrapes until the condition holds; the last scrape either way.
    template <class Condition> Scrape TakeWhen(Condition done) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        Scrape scrape = Take();
        // Running out of time is not reported here; the caller's own expectations on the returned
        // scrape show which number fell short.
        while (!done(scrape) && std::chrono::steady_clock::now() < deadline) {
            usleep(50'000);
            scrape = Take();
        }
        return scrape;
    }

    // A client that answers the first poll with its name, once it is listed.
    std::unique_ptr<LoopbackClient> Join(const std::string& from, const std::string& name) {
        auto client = std::make_unique<LoopbackClient>("127.0.0.1", chatPort_, 0, from);
        EXPECT_TRUE(client->WaitReceived(2)) << from;
        client->Send("#N" + name);
        // The semicolon ends an entry of the user list, so this waits for a list that holds the
        // name.
        EXPECT_TRUE(client->WaitContains(name + ";")) << client->Received();
        return client;
    }

    std::optional<int> Ctl(std::vector<std::string> command) {
        std::vector<std::string> argv = {kCtl, "--socket", control_};
        argv.insert(argv.end(), command.begin(), command.end());
        ChildProcess ctl(argv);
        return ctl.WaitForExit();
    }

    TempDir dir_;
    // Must follow dir_, from which its path is built. Members are destroyed in reverse order, so
    // server_ goes before the folder that holds its socket.
    std::string control_ = dir_.File("control");
    std::unique_ptr<ChildProcess> server_;
    uint16_t chatPort_ = 0;
    uint16_t metricsPort_ = 0;
};

TEST_F(MetricsTest, ScrapesUnderLoadPassPromtoolAndCountWhatTheClientsDid) {
    ASSERT_EQ(access(kPromtool.c_str(), X_OK), 0) << "promtool: script/bootstrap --test";
    // Almost no refill: the 101st connect of one address is past its burst.
    Start({"--connect-rate", "0.01"});
    std::string first = TakeText();
    EXPECT_EQ(PromtoolProblems(first), "") << first;
    Scrape before = ParseScrape(first);
    // time() counts whole seconds, so a start within the current second may read a fraction later;
    // hence the second of leeway at the upper end. The 120 s at the lower end rule out a value
    // that is far off.
    double now = static_cast<double>(std::time(nullptr));
    EXPECT_GT(before["process_start_time_seconds"], now - 120);
    EXPECT_LE(before["process_start_time_seconds"], now + 1);
    // Nothing has connected yet, so the totals checked at the end come from this test's own
    // clients.
    EXPECT_EQ(before["parlan_connections_accepted_total{kind=\"chat\"}"], 0);

    // Three people chat: each text reaches all three.
    std::vector<std::unique_ptr<LoopbackClient>> people;
    people.push_back(Join("127.0.0.1", "Alice"));
    people.push_back(Join("127.0.0.1", "Bob"));
    // From an address of her own, which names her after others' polls.
    people.push_back(Join("127.0.0.6", "Carol"));
    // Counts each text with its "#M": "#Mtext 0 of 0" is 13 bytes, and nine texts of that length
    // make 117.
    double bytes = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < people.size(); ++i) {
            // Round and sender make the nine texts differ, so the wait below cannot be satisfied
            // by an earlier one.
            std::string text = "#Mtext " + std::to_string(round) + " of " + std::to_string(i);
            bytes += static_cast<double>(text.size());
            people[i]->Send(text);
            for (auto& person : people)
                ASSERT_TRUE(person->WaitContains(text));
        }
    }

    // A flooder sends bytes that are no message until its reading pauses;
    // a scrape meanwhile is still well formed.
    LoopbackClient flooder("127.0.0.1", chatPort_, 0, "127.0.0.4");
    std::string junk(64 << 10, 'x');
    Scrape flooded = Take();
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         flooded["parlan_flood_pauses_total"] == 0 &&
         std::chrono::steady_clock::now() < deadline;) {
        // Once the server stops reading, the socket buffers fill up and a blocking send would hang
        // the test. MSG_DONTWAIT gives up on what does not fit, and MSG_NOSIGNAL keeps a closed
        // connection from raising SIGPIPE.
        for (int i = 0; i < 16; ++i)
            send(flooder.Handle(), junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        std::string text = TakeText();
        flooded = ParseScrape(text);
        // The first scrape that shows a pause also ends the loop, so promtool runs at most once
        // here.
        if (flooded["parlan_flood_pauses_total"] > 0) {
            EXPECT_EQ(PromtoolProblems(text), "") << text;
        }
    }
    EXPECT_GE(flooded["parlan_flood_pauses_total"], 1);

    // The operator kicks Carol and bans an address.
    ASSERT_EQ(Ctl({"kick", "127.0.0.6"}), 0);
    EXPECT_TRUE(people[2]->WaitEnded());
    ASSERT_EQ(Ctl({"ban", "127.0.0.3"}), 0);
    // Expected among the accepted connections as well as under "banned", since the ban is applied
    // after the accept.
    LoopbackClient banned("127.0.0.1", chatPort_, 0, "127.0.0.3");
    EXPECT_TRUE(banned.WaitEnded());

    // A storm of connects from one address: its burst, then one refused.
    for (int i = 0; i < 100; ++i)
        LoopbackClient("127.0.0.1", chatPort_, 0, "127.0.0.5");
    // The clients of the loop are temporaries, destroyed at the end of their statement, which
    // closes them from this side: 100 closes by "peer". This one is the 101st connect from
    // 127.0.0.5.
    LoopbackClient refused("127.0.0.1", chatPort_, 0, "127.0.0.5");
    EXPECT_TRUE(refused.WaitEnded());

    // The server counts closes in its own time, so scrape until the four reasons have caught up.
    // The >= lets a count that is too high end the wait as well; the exact comparisons below then
    // fail on it.
    Scrape after = TakeWhen([](Scrape& s) {
        return s[Closed("peer")] >= 100 && s[Closed("connect_rate")] >= 1 &&
               s[Closed("banned")] >= 1 && s[Closed("kicked")] >= 1;
    });
    // promtool needs the raw text, which TakeWhen() does not return. Parsing that same text makes
    // the checks below speak of the scrape promtool saw.
    std::string last = TakeText();
    EXPECT_EQ(PromtoolProblems(last), "") << last;
    after = ParseScrape(last);

    // 3 people, the flooder, the banned one, 100 and the refused one.
    EXPECT_EQ(after["parlan_connections_accepted_total{kind=\"chat\"}"], 106);
    EXPECT_EQ(after[Closed("kicked")], 1);
    EXPECT_EQ(after[Closed("banned")], 1);
    EXPECT_EQ(after[Closed("connect_rate")], 1);
    EXPECT_EQ(after[Closed("peer")], 100);
    EXPECT_EQ(after[Closed("queue_bound")], 0);
    EXPECT_EQ(after[Closed("error")], 0);
    // Alice, Bob and the flooder are still here.
    EXPECT_EQ(after["parlan_connections{kind=\"chat\"}"], 3);
    // Summed over whatever chat reasons the scrape holds, so a close under a reason not named
    // above is counted too: 106 accepted less 103 closed leaves 3.
    double closed = 0;
    for (auto& [name, value] : after) {
        if (name.starts_with("parlan_connections_closed_total{kind=\"chat\""))
            closed += value;
    }
    EXPECT_EQ(after["parlan_connections_accepted_total{kind=\"chat\"}"] - closed,
              after["parlan_connections{kind=\"chat\"}"]);
    EXPECT_EQ(after["parlan_connections{kind=\"web\"}"], 0);

    EXPECT_EQ(after["parlan_texts_relayed_total"], 9);
    EXPECT_EQ(after["parlan_relayed_text_bytes_total"], bytes);
    // Nine texts to three people make 27 copies, the sender's own among them. The flooder
    // connected after the last text and adds none.
    EXPECT_EQ(after["parlan_text_copies_sent_total"], 9 * 3);
    EXPECT_EQ(after["parlan_cluster_texts_received_total"], 0);
    // At least one poll round and one list for the three people.
    EXPECT_GE(after["parlan_name_polls_sent_total"], 3);
    EXPECT_GE(after["parlan_user_lists_sent_total"], 3);
    EXPECT_GE(after["parlan_queued_peak_bytes"], after["parlan_queued_bytes"]);
    EXPECT_EQ(after["process_start_time_seconds"], before["process_start_time_seconds"]);
    // Neither a room nor a history: their families are left out.
    EXPECT_EQ(after.count("parlan_cluster_link_up"), 0u);
    // count() tells a missing family from one whose value is 0.
    EXPECT_EQ(after.count("parlan_history_entries_written_total"), 0u);
    EXPECT_TRUE(StopServer(server_));
}

// The port serves the one path, with the page's safety headers and Host
// check, and works without the page.
TEST_F(MetricsTest, EverythingElseOnThePortIsNotFoundAndAForeignHostIsRefused) {
    Start();
    // Port 9177 is fixed while the real port is picked at the start, and some cases give no port:
    // the host name alone decides between 200 and 403. A query after /metrics is accepted, a
    // trailing slash is not. The upgrade request is a full WebSocket handshake, yet it must get
    // 404 and not 101.
    struct Case {
        const char* request;
        const char* status;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9177\r\n\r\n", "200"},
        {"GET /metrics HTTP/1.1\r\nHost: localhost:9177\r\n\r\n", "200"},
        {"GET /metrics?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404"},
        {"GET /chat.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404"},
        {"GET /history HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404"},
        {"GET /metrics/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404"},
        {"POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", "404"},
        {"GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Origin: http://127.0.0.1\r\n\r\n",
         "404"},
        {"GET /metrics HTTP/1.1\r\nHost: evil.example\r\n\r\n", "403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        HttpExchange exchange(metricsPort_, c.request);
        ASSERT_TRUE(exchange.Wait());
        HttpAnswer answer = exchange.Answer();
        EXPECT_EQ(answer.status, c.status);
        // Checked in every case, so the 403 and 404 answers must carry the headers too.
        EXPECT_NE(answer.head.find("content-security-policy: default-src 'self'"),
                  std::string::npos);
        EXPECT_NE(answer.head.find("x-content-type-options: nosniff"), std::string::npos);
    }
    // No WebSocket on the port became a connection.
    Scrape scrape = Take();
    EXPECT_EQ(scrape["parlan_connections_accepted_total{kind=\"web\"}"], 0);
    EXPECT_TRUE(StopServer(server_));
}

// The page's vhost speaks TLS; the metrics' sockets are adopted plain.
TEST_F(MetricsTest, PlainHttpBesideAPageOverTls) {
    TestCertificate certificate(dir_);
    Start({"--web", "0", "--web-cert", certificate.cert, "--web-key", certificate.key, "--web-hsts",
           "600"});
    ASSERT_TRUE(server_->WaitForError("web page on https://")) << server_->Errors();
    std::optional<HttpAnswer> answer = HttpGet(metricsPort_, "/metrics");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "200");
    EXPECT_NE(answer->body.find("# TYPE parlan_connections gauge"), std::string::npos);
    EXPECT_TRUE(StopServer(server_));
}

// Counted on the writer's thread, read on the loop's.
TEST_F(MetricsTest, HistoryEntriesWrittenAreCounted) {
    Start({"--history", dir_.File("history.sqlite")});
    EXPECT_EQ(Take()["parlan_history_entries_written_total"], 0);
    auto alice = Join("127.0.0.1", "Alice");
    for (int i = 0; i < 5; ++i) {
        std::string text = "#MAlice: " + std::to_string(i);
        alice->Send(text);
        ASSERT_TRUE(alice->WaitContains(text));
    }
    // Alice getting her text back does not mean that it has been written yet, so scrape until the
    // count catches up.
    Scrape scrape =
        TakeWhen([](Scrape& s) { return s["parlan_history_entries_written_total"] >= 5; });
    // The wait ends at 5 or more; the equality then catches an entry counted twice.
    EXPECT_EQ(scrape["parlan_history_entries_written_total"], 5);
    EXPECT_EQ(scrape["parlan_history_entries_lost_total"], 0);
    EXPECT_TRUE(StopServer(server_));
}

TEST_F(MetricsTest, APortInUseStopsTheStartAndIsNamed) {
    // Keeps the port taken for the whole test, so the server's bind must fail.
    HeldPort held;
    std::string endpoint = "127.0.0.1:" + std::to_string(held.Port());
    // Started by hand, as Start() treats a server that does not get to listen as a failed test.
    ChildProcess server({kServer, "--port", "0", "--metrics", endpoint, "--no-history"});
    EXPECT_EQ(server.WaitForExit(), 1);
    EXPECT_NE(server.Errors().find("on API 'bind'"), std::string::npos) << server.Errors();
    EXPECT_NE(server.Errors().find("cannot serve the metrics on " + endpoint), std::string::npos)
        << server.Errors();
}

} // namespace
} // namespace test
