// Connection storms from one address while a pinger already in the room
// talks: clients that connect, answer the poll and leave, in a loop
// (churn), and many connections arriving at once that never answer
// (silent). The figure is the pinger's wait for its own texts.
#include "bench/load/Pinger.h"
#include "bench/load/Scenarios.h"
#include "bench/load/Stats.h"
#include "bench/load/Swarm.h"
#include "protocol/Protocol.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr std::int64_t kPingEveryNs = 20'000'000;

// Until the pinger's first copy: the room is up and the pinger is in it.
void WaitForFirstEcho(Swarm& swarm, SwarmHandler& handler, Pinger& pinger, double timeout) {
    std::int64_t deadline = NowNs() + std::int64_t(timeout * 1e9);
    auto answered = [&] {
        pinger.Tick(NowNs());
        return pinger.Answered();
    };
    if (!swarm.PumpUntil(handler, answered, deadline, 1))
        throw std::runtime_error(swarm.Failed() ? swarm.Error()
                                                : "the pinger got no copy of its text");
    pinger.Reset();
}

// One pass of the swarm, then the pinger's next text when it is due.
void Step(Swarm& swarm, SwarmHandler& handler, Pinger& pinger) {
    swarm.Pump(1, handler);
    pinger.Tick(NowNs());
}

// The pinger's waits up to stopNs; throws when the swarm failed.
Histogram FinalWaits(const Swarm& swarm, const Pinger& pinger, std::int64_t stopNs) {
    if (swarm.Failed())
        throw std::runtime_error(swarm.Error());
    return pinger.Waits(stopNs);
}

// The pinger's part of a run's closing comment.
std::string PingerSummary(const Histogram& waits) {
    char text[96];
    std::snprintf(text, sizeof text, "pinger %llu copies, p99 %.1f ms, worst %.1f ms",
                  static_cast<unsigned long long>(waits.Count()),
                  double(waits.Quantile(0.99)) / 1e6, double(waits.Max()) / 1e6);
    return text;
}

void ReportWaits(ResultLine& line, const Histogram& waits) {
    line.Add("pings", waits.Count())
        .Add("p50_us", double(waits.Quantile(0.5)) / 1e3)
        .Add("p99_us", double(waits.Quantile(0.99)) / 1e3)
        .Add("max_us", double(waits.Max()) / 1e3);
}

class ChurnRun : public SwarmHandler {
  public:
    ChurnRun(std::uint16_t port, std::size_t churners) : swarm_(port), slots_(churners) {
        swarm_.CountClosed();
    }

    int Run(double seconds, double timeout);
    void Received(std::size_t client, std::string_view bytes, std::int64_t atNs) override;

  private:
    // Slots whose connection is gone get a new one.
    void Reconnect();

    Swarm swarm_;
    Pinger pinger_{swarm_, 0, kPingEveryNs};
    // The swarm's client of each churning slot.
    std::vector<std::size_t> slots_;
    std::uint64_t connects_ = 0;
    std::uint64_t polled_ = 0;
};

void ChurnRun::Received(std::size_t client, std::string_view bytes, std::int64_t atNs) {
    if (client == 0) {
        pinger_.Received(bytes, atNs);
        return;
    }
    if (bytes.find(protocol::kNameTag) == std::string_view::npos)
        return;
    ++polled_;
    swarm_.Send(client, std::string(protocol::kNameTag) + "c" + std::to_string(client));
    swarm_.Leave(client, false);
}

void ChurnRun::Reconnect() {
    for (std::size_t& client : slots_) {
        if (client != 0 && swarm_.IsOpen(client))
            continue;
        client = swarm_.Size();
        swarm_.Open(1);
        ++connects_;
    }
}

int ChurnRun::Run(double seconds, double timeout) {
    swarm_.Open(1, true);
    WaitForFirstEcho(swarm_, *this, pinger_, timeout);
    std::int64_t start = NowNs();
    std::int64_t end = start + std::int64_t(seconds * 1e9);
    while (NowNs() < end && !swarm_.Failed()) {
        Reconnect();
        Step(swarm_, *this, pinger_);
    }
    std::int64_t stop = NowNs();
    Histogram waits = FinalWaits(swarm_, pinger_, stop);
    double elapsed = double(stop - start) / 1e9;
    ResultLine line("churn");
    line.Add("churners", slots_.size()).Add("seconds", elapsed);
    ReportWaits(line, waits);
    line.Add("connects_per_s", double(connects_) / elapsed)
        .Add("polled_per_s", double(polled_) / elapsed)
        .Add("closed_by_server", swarm_.ClosedCount());
    std::printf("%s\n", line.Str().c_str());
    std::printf("# churn of %zu clients for %.1f s: %.0f connects/s, %.0f of them polled a second; "
                "%s\n",
                slots_.size(), elapsed, double(connects_) / elapsed, double(polled_) / elapsed,
                PingerSummary(waits).c_str());
    return waits.Count() > 0 ? 0 : 1;
}

class SilentRun : public SwarmHandler {
  public:
    SilentRun(std::uint16_t port, std::size_t silent)
        : swarm_(port, SwarmPacing{.maxPending = silent + 1}), silent_(silent) {
        swarm_.CountClosed();
    }

    int Run(double settle, double timeout);
    void Received(std::size_t client, std::string_view bytes, std::int64_t atNs) override {
        if (client == 0)
            pinger_.Received(bytes, atNs);
    }

  private:
    Swarm swarm_;
    Pinger pinger_{swarm_, 0, kPingEveryNs};
    std::size_t silent_;
};

// The pinger is measured from the first connect until settle seconds after
// every connection is known, open or closed by the server.
int SilentRun::Run(double settle, double timeout) {
    swarm_.Open(1, true);
    WaitForFirstEcho(swarm_, *this, pinger_, timeout);
    std::int64_t start = NowNs();
    std::int64_t deadline = start + std::int64_t(timeout * 1e9);
    swarm_.Open(silent_);
    std::int64_t arrived = 0;
    std::int64_t settleNs = std::int64_t(settle * 1e9);
    while (!swarm_.Failed()) {
        std::int64_t now = NowNs();
        if (arrived == 0 && swarm_.AllConnected())
            arrived = now;
        if ((arrived != 0 && now - arrived >= settleNs) || now >= deadline)
            break;
        Step(swarm_, *this, pinger_);
    }
    Histogram waits = FinalWaits(swarm_, pinger_, NowNs());
    double arrivalMs = arrived ? double(arrived - start) / 1e6 : -1.0;
    ResultLine line("silent");
    line.Add("connections", silent_)
        .Add("arrival_ms", arrivalMs)
        .Add("open", swarm_.ConnectedCount() - 1)
        .Add("closed_by_server", swarm_.ClosedCount());
    ReportWaits(line, waits);
    std::printf("%s\n", line.Str().c_str());
    std::printf("# %zu silent connections: all known after %.0f ms, %zu still open; %s\n", silent_,
                arrivalMs, swarm_.ConnectedCount() - 1, PingerSummary(waits).c_str());
    return arrived != 0 && waits.Count() > 0 ? 0 : 1;
}

} // namespace

int RunChurn(const ToolOptions& options) {
    auto port = std::uint16_t(options.Integer("--port", 1, 65535));
    auto churners = std::size_t(options.Integer("-C", 0, 5000, 300));
    RaiseFileLimit();
    ChurnRun run(port, churners);
    return run.Run(options.Seconds("--seconds", 10), options.Seconds("--timeout", 60));
}

int RunSilent(const ToolOptions& options) {
    auto port = std::uint16_t(options.Integer("--port", 1, 65535));
    auto silent = std::size_t(options.Integer("-N", 1, 15000, 2000));
    std::uint64_t limit = RaiseFileLimit();
    if (limit < silent + 16)
        throw std::runtime_error("the open-file limit " + std::to_string(limit) +
                                 " is too low for " + std::to_string(silent) + " connections");
    SilentRun run(port, silent);
    return run.Run(options.Seconds("--settle", 2), options.Seconds("--timeout", 60));
}

} // namespace bench
