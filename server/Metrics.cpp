/*
 * Renders one set of figures as Prometheus text and works out when the process started.
 * MetricsText fills a local Exposition in a fixed order: connections, flood and queue figures, the
 * relay's counters, the optional cluster and history families, and last the start time. The
 * figures arrive already copied, so rendering reads no live counter.
 */
#include "server/Metrics.h"

#include "server/Exposition.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

#include <time.h>
#include <unistd.h>

namespace server {

namespace {

using net::CloseReason;
using net::ConnectionKind;

constexpr std::pair<ConnectionKind, std::string_view> kKinds[] = {{ConnectionKind::Chat, "chat"},
                                                                  {ConnectionKind::Web, "web"}};

constexpr std::pair<CloseReason, std::string_view> kReasons[] = {
    {CloseReason::Peer, "peer"},
    {CloseReason::Error, "error"},
    {CloseReason::QueueBound, "queue_bound"},
    {CloseReason::TotalBound, "total_bound"},
    {CloseReason::PingTimeout, "ping_timeout"},
    {CloseReason::Kicked, "kicked"},
    {CloseReason::Stopped, "stopped"},
    {CloseReason::ConnectRate, "connect_rate"},
    {CloseReason::Banned, "banned"},
};
// A table whose length differs from net::kCloseReasons stops the build, so a reason counted there
// cannot silently lack its row and vanish from the metrics.
static_assert(std::size(kReasons) == net::kCloseReasons);

void Connections(Exposition& out, const MetricsFigures& figures) {
    out.Family("parlan_connections", "gauge", "Connections open now, by kind.");
    for (auto [kind, name] : kKinds)
        out.Sample("parlan_connections", {{"kind", name}}, figures.connections.Open(kind));
    out.Family("parlan_connections_accepted_total", "counter",
               "Connections accepted, by kind; those refused at accept included.");
    for (auto [kind, name] : kKinds)
        out.Sample("parlan_connections_accepted_total", {{"kind", name}},
                   figures.connections.Of(kind).accepted);
    out.Family("parlan_connections_closed_total", "counter",
               "Connections closed, by kind and reason; connect_rate and banned at accept.");
    // Two kinds by nine reasons give 18 samples, zeros included, so each series exists before its
    // first close and a rate can start from zero.
    for (auto [kind, kindName] : kKinds) {
        for (auto [reason, reasonName] : kReasons)
            out.Sample("parlan_connections_closed_total",
                       {{"kind", kindName}, {"reason", reasonName}},
                       figures.connections.ClosedBy(kind, reason));
    }
}

void Relay(Exposition& out, const relay::Counters& relay) {
    out.Single("parlan_texts_relayed_total", "counter",
               "Chat texts from this server's clients relayed.", relay.texts);
    out.Single("parlan_relayed_text_bytes_total", "counter",
               "Bytes of the chat texts from this server's clients, tag included.",
               relay.textBytes);
    out.Single("parlan_text_copies_sent_total", "counter",
               "Chat texts handed to connections, one per receiver.", relay.copies);
    out.Single("parlan_name_polls_sent_total", "counter",
               "Name polls handed to connections, one per receiver.", relay.polls);
    out.Single("parlan_user_lists_sent_total", "counter",
               "User lists handed to connections, one per receiver.", relay.userLists);
    out.Single("parlan_cluster_texts_received_total", "counter",
               "Chat texts other servers of the room relayed here.", relay.remoteTexts);
}

} // namespace

std::string MetricsText(const MetricsFigures& figures) {
    Exposition out;
    Connections(out, figures);
    out.Single("parlan_flood_pauses_total", "counter",
               "Times a connection's reading paused at its flood limit.",
               figures.connections.floodPauses);
    out.Single("parlan_queued_bytes", "gauge",
               "Memory the output queues of every connection hold now.", figures.queued);
    out.Single("parlan_queued_peak_bytes", "gauge",
               "The most memory the output queues held at once since start.", figures.queuedPeak);
    Relay(out, figures.relay);
    // An empty optional leaves the family out, which says something other than 0: without a room
    // there is no sample, while a room whose link is down shows 0.
    if (figures.clusterLinkUp)
        out.Single("parlan_cluster_link_up", "gauge",
                   "1 while this server's link to the room's Redis is joined.",
                   *figures.clusterLinkUp ? 1 : 0);
    if (figures.history) {
        out.Single("parlan_history_entries_written_total", "counter",
                   "Chat texts stored in the history file.", figures.history->written);
        out.Single("parlan_history_entries_lost_total", "counter",
                   "Chat texts the history could not store.", figures.history->lost);
    }
    out.Family("process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
    // startTime is a double and so picks the overload that keeps the fraction of a second.
    out.Sample("process_start_time_seconds", {}, figures.startTime);
    return out.Text();
}

// The kernel's own record, in clock ticks after boot (field 22 of
// /proc/self/stat), against the boot clock; /proc/uptime is not there under
// the service's ProcSubset=pid. The time of the first call when it cannot
// be read.
double ProcessStartTime() {
    // Worked out once, by the first call; later calls return the same value even if the wall clock
    // is set meanwhile. An early first call also keeps the fallback close to the real start.
    static const double start = [] {
        using namespace std::chrono;
        // Read first, since it is both the fallback and the base of the sum below.
        double now = duration<double>(system_clock::now().time_since_epoch()).count();
        std::ifstream statFile("/proc/self/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        timespec boot{};
        // Field 2 is the command name in parentheses and may itself hold spaces or ')', so
        // counting fields is reliable only after the last ')'.
        std::size_t close = stat.rfind(')');
        long ticks = sysconf(_SC_CLK_TCK);
        if (close == std::string::npos || clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ticks <= 0)
            return now;
        // Skips the parenthesis and the space after it, so the first word read is field 3. The
        // loop then consumes fields 3 to 21, nineteen words, and leaves the stream before field
        // 22.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // State is field 3; the start time is field 22.
        for (int i = 3; i < 22 && fields >> field; ++i) {
        }
        unsigned long long started = 0;
        if (!(fields >> started))
            return now;
        double uptime = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
        // now - uptime is the moment of boot. With now at 1000000, an uptime of 5000 and 450000
        // ticks at 100 a second, the start is 1000000 - 5000 + 4500 = 999500, 500 seconds ago.
        return now - uptime + static_cast<double>(started) / static_cast<double>(ticks);
    }();
    return start;
}

} // namespace server
