// The exposition text of one scrape, every optional family present.
#include "server/Exposition.h"
#include "server/Metrics.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MetricsScrape.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <unistd.h>

namespace test {
namespace {

using net::CloseReason;
using net::ConnectionKind;

server::MetricsFigures EveryFamily() {
    server::MetricsFigures figures;
    // Seven accepted and one closed leave six open, the figure the test expects for
    // parlan_connections.
    figures.connections.Of(ConnectionKind::Web).accepted = 7;
    figures.connections.Closed(ConnectionKind::Web, CloseReason::PingTimeout);
    figures.relay.remoteTexts = 4;
    figures.queued = 1 << 20;
    figures.queuedPeak = 3 << 20;
    // Setting it to false still brings the family into the text, with the value 0.
    figures.clusterLinkUp = false;
    figures.history = server::MetricsFigures::History{12, 3};
    // A quarter is exact in binary, so the test may compare with ==. It also catches lost digits:
    // at six significant digits this would read 1.79906e+09.
    figures.startTime = 1799063415.25;
    return figures;
}

TEST(MetricsTextTest, EveryFamilyOnceAndPromtoolAgrees) {
    std::string text = server::MetricsText(EveryFamily());
    std::set<std::string> helped;
    std::set<std::string> typed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string hash, kind, name;
        words >> hash >> kind >> name;
        // Sample lines begin with the metric's name, so only the comment lines go on.
        if (hash != "#")
            continue;
        // insert reports false for a name already in its set, which exposes a family announced
        // twice.
        EXPECT_TRUE((kind == "HELP" ? helped : typed).insert(name).second) << "twice: " << line;
    }
    // A family with help but no type, or the reverse, makes the sets differ.
    EXPECT_EQ(helped, typed);
    EXPECT_TRUE(typed.contains("parlan_cluster_link_up"));
    EXPECT_TRUE(typed.contains("parlan_history_entries_lost_total"));

    Scrape scrape = ParseScrape(text);
    EXPECT_EQ(scrape["parlan_connections{kind=\"web\"}"], 6);
    EXPECT_EQ(scrape["parlan_connections_accepted_total{kind=\"web\"}"], 7);
    EXPECT_EQ(scrape["parlan_connections_closed_total{kind=\"web\",reason=\"ping_timeout\"}"], 1);
    EXPECT_EQ(scrape["parlan_cluster_link_up"], 0);
    EXPECT_EQ(scrape["parlan_cluster_texts_received_total"], 4);
    EXPECT_EQ(scrape["parlan_history_entries_written_total"], 12);
    EXPECT_EQ(scrape["parlan_history_entries_lost_total"], 3);
    EXPECT_EQ(scrape["parlan_queued_peak_bytes"], 3 << 20);
    EXPECT_EQ(scrape["process_start_time_seconds"], 1799063415.25);

    // A missing promtool fails the test instead of skipping it.
    ASSERT_EQ(access("/usr/bin/promtool", X_OK), 0) << "promtool: script/bootstrap --test";
    ChildProcess promtool({"/usr/bin/promtool", "check", "metrics"});
    promtool.Write(text);
    // promtool reads to the end of its input, so without this it would still be waiting when the
    // 30 s run out.
    promtool.CloseInput();
    EXPECT_EQ(promtool.WaitForExit(30s), 0) << promtool.Output() << promtool.Errors() << text;
}

// Help text escapes backslash and newline but keeps its quotes; a label value, which stands in
// quotes, escapes those too.
TEST(MetricsTextTest, LabelValuesAndHelpAreEscaped) {
    server::Exposition out;
    out.Family("x_total", "counter", "a \\ b\nc \"q\"");
    out.Sample("x_total", {{"why", "say \"hi\"\\\n"}}, uint64_t{2});
    EXPECT_EQ(out.Text(), "# HELP x_total a \\\\ b\\nc \"q\"\n"
                          "# TYPE x_total counter\n"
                          "x_total{why=\"say \\\"hi\\\"\\\\\\n\"} 2\n");
}

} // namespace
} // namespace test
