// Closed-loop fan-out: S senders each keep one chat text in flight while R
// receivers only read. Measures deliveries, latency and the server's CPU per copy.
#include "bench/load/Payload.h"
#include "bench/load/Scenarios.h"
#include "bench/load/Stats.h"
#include "bench/load/Swarm.h"
#include "protocol/Protocol.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

namespace parlan::bench {

namespace {

const std::string kChannel = "parlan-bench";

std::string bulk(std::string_view text) {
    std::string out(1, '$');
    out += std::to_string(text.size());
    out += "\r\n";
    out += text;
    out += "\r\n";
    return out;
}

struct FanoutSetup {
    std::uint16_t port = 0;
    std::size_t receivers = 0;
    std::size_t senders = 0;
    std::size_t bytes = 0;
    double seconds = 0;
    double warmup = 0;
    double settle = 0;
    double timeout = 0;
    bool redis = false;
    SwarmPacing pacing;
    std::optional<pid_t> serverPid;
    std::optional<int> serverCpu;
    // The last remoteReceivers receivers read from a second node of a shared
    // room; the senders stay on the first.
    std::size_t remoteReceivers = 0;
    std::uint16_t remotePort = 0;
    std::optional<pid_t> remotePid;
};

// What the server and its core had used at one instant.
struct CpuSnapshot {
    std::int64_t atNs = 0;
    std::optional<std::uint64_t> core;
    std::optional<std::uint64_t> server;
    std::optional<std::uint64_t> remote;
    std::optional<std::uint64_t> self;

    static CpuSnapshot take(const FanoutSetup& setup) {
        CpuSnapshot s;
        s.atNs = nowNs();
        if (setup.serverCpu)
            s.core = coreBusyTicks(*setup.serverCpu);
        if (setup.serverPid)
            s.server = processCpuTicks(*setup.serverPid);
        if (setup.remotePid)
            s.remote = processCpuTicks(*setup.remotePid);
        s.self = processCpuTicks(getpid());
        return s;
    }
};

std::optional<double> secondsBetween(const std::optional<std::uint64_t>& a,
                                     const std::optional<std::uint64_t>& b) {
    if (!a || !b)
        return std::nullopt;
    return ticksToSeconds(*b - *a);
}

class FanoutRun : public SwarmHandler {
  public:
    explicit FanoutRun(const FanoutSetup& setup)
        : setup_(setup), swarm_(setup.port, setup.pacing),
          scanner_(setup.redis ? "*3\r\n$7\r\nmessage\r\n" + bulk(kChannel) + "$" +
                                     std::to_string(setup.bytes) + "\r\n"
                               : std::string(protocol::kChatTag),
                   setup.bytes, setup.redis ? 2 : 0),
          carry_(setup.receivers + setup.senders), expected_(setup.receivers * setup.senders),
          nextSeq_(setup.senders), inFlight_(setup.senders), probed_(setup.receivers) {}

    int run();

    void connected(std::size_t client) override {
        if (setup_.redis && client < setup_.receivers)
            swarm_.send(client, "*2\r\n$9\r\nSUBSCRIBE\r\n" + bulk(kChannel));
    }
    void received(std::size_t client, std::string_view bytes, std::int64_t atNs) override;

  private:
    bool remote(std::size_t receiver) const {
        return receiver >= setup_.receivers - setup_.remoteReceivers;
    }
    // Probe: chat texts that only prove every receiver is on the server's
    // list; a slow accept queue can leave connected clients unlisted for seconds.
    enum class Phase { Settle, Probe, Warmup, Measure, Drain };
    static constexpr std::uint32_t kProbe = 0x8000;

    bool settled() const;
    bool probed() const;
    void sendNext(std::size_t sender);
    void onReceiver(std::size_t client, std::string_view bytes, std::int64_t atNs);
    void onSenderEcho(std::size_t sender, std::string_view bytes);
    void onPublishReplies(std::size_t sender, std::string_view bytes);
    void acknowledge(std::size_t sender);
    std::uint64_t missing() const;
    void report(const CpuSnapshot& start, const CpuSnapshot& end) const;
    void reportNodes(const CpuSnapshot& start, const CpuSnapshot& end) const;

    FanoutSetup setup_;
    Swarm swarm_;
    FrameScanner scanner_;
    Phase phase_ = Phase::Settle;
    std::vector<std::string> carry_;
    std::vector<std::uint32_t> expected_; // receiver x sender: next sequence number
    std::vector<std::uint32_t> nextSeq_;
    std::vector<bool> inFlight_;
    std::vector<bool> probed_;
    std::size_t probedCount_ = 0;
    std::uint32_t probeSeq_ = 0;
    std::size_t subscribed_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t deliveredRemote_ = 0;
    std::uint64_t outOfOrder_ = 0;
    std::uint64_t gaps_ = 0;
    std::uint64_t shortFanouts_ = 0;
    std::string serverError_;
    Histogram latency_;
    // The first node's receivers and the second's, when there is one.
    Histogram localLatency_;
    Histogram remoteLatency_;
};

bool FanoutRun::settled() const {
    if (!swarm_.allConnected())
        return false;
    if (setup_.redis && subscribed_ < setup_.receivers)
        return false;
    return nowNs() - swarm_.lastReceiveNs() >= std::int64_t(setup_.settle * 1e9);
}

void FanoutRun::received(std::size_t client, std::string_view bytes, std::int64_t atNs) {
    bool receiver = client < setup_.receivers;
    if (phase_ == Phase::Settle) {
        // Polls and subscribe confirmations; only the latter are counted.
        if (setup_.redis && receiver && bytes.find("subscribe\r\n") != std::string_view::npos)
            ++subscribed_;
        return;
    }
    if (receiver)
        onReceiver(client, bytes, atNs);
    else if (setup_.redis)
        onPublishReplies(client - setup_.receivers, bytes);
    else
        onSenderEcho(client - setup_.receivers, bytes);
}

void FanoutRun::onReceiver(std::size_t client, std::string_view bytes, std::int64_t atNs) {
    std::uint32_t* next = &expected_[client * setup_.senders];
    scanner_.feed(carry_[client], bytes, [&](const Stamp& stamp) {
        if (stamp.sender & kProbe) {
            if (!probed_[client])
                ++probedCount_;
            probed_[client] = true;
            return;
        }
        if (stamp.sender >= setup_.senders)
            return;
        std::uint32_t& want = next[stamp.sender];
        if (stamp.seq < want) {
            ++outOfOrder_;
            return;
        }
        gaps_ += stamp.seq - want;
        want = stamp.seq + 1;
        if (phase_ != Phase::Measure)
            return;
        ++delivered_;
        latency_.add(atNs - stamp.sentNs);
        if (setup_.remoteReceivers == 0)
            return;
        if (remote(client)) {
            ++deliveredRemote_;
            remoteLatency_.add(atNs - stamp.sentNs);
        } else {
            localLatency_.add(atNs - stamp.sentNs);
        }
    });
}

void FanoutRun::onSenderEcho(std::size_t sender, std::string_view bytes) {
    std::size_t client = setup_.receivers + sender;
    scanner_.feed(carry_[client], bytes, [&](const Stamp& stamp) {
        bool own = phase_ == Phase::Probe
                       ? stamp.sender == (sender | kProbe)
                       : stamp.sender == sender && stamp.seq + 1 == nextSeq_[sender];
        if (own && inFlight_[sender])
            acknowledge(sender);
    });
}

// A publisher's replies are ":<subscribers>\r\n", one per PUBLISH.
void FanoutRun::onPublishReplies(std::size_t sender, std::string_view bytes) {
    std::string& carry = carry_[setup_.receivers + sender];
    carry.append(bytes);
    std::size_t at = 0;
    for (std::size_t end; (end = carry.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string_view line(carry.data() + at, end - at);
        if (line.empty() || line[0] != ':') {
            if (serverError_.empty())
                serverError_ = std::string(line);
            continue;
        }
        if (std::strtoull(carry.c_str() + at + 1, nullptr, 10) != setup_.receivers)
            ++shortFanouts_;
        acknowledge(sender);
    }
    carry.erase(0, at);
}

void FanoutRun::acknowledge(std::size_t sender) {
    inFlight_[sender] = false;
    sendNext(sender);
}

bool FanoutRun::probed() const {
    for (bool busy : inFlight_)
        if (busy)
            return false;
    return probedCount_ == setup_.receivers;
}

void FanoutRun::sendNext(std::size_t sender) {
    bool probing = phase_ == Phase::Probe && probedCount_ < setup_.receivers;
    if (!probing && phase_ != Phase::Warmup && phase_ != Phase::Measure)
        return;
    Stamp stamp{std::uint32_t(sender), 0, nowNs()};
    if (probing)
        stamp = Stamp{std::uint32_t(sender) | kProbe, probeSeq_++, nowNs()};
    else
        stamp.seq = nextSeq_[sender]++;
    std::string payload = makePayload(stamp, setup_.bytes);
    std::string message = setup_.redis ? "*3\r\n$7\r\nPUBLISH\r\n" + bulk(kChannel) + bulk(payload)
                                       : std::string(protocol::kChatTag) + payload;
    inFlight_[sender] = true;
    swarm_.send(setup_.receivers + sender, message);
}

std::uint64_t FanoutRun::missing() const {
    std::uint64_t total = gaps_;
    for (std::size_t r = 0; r < setup_.receivers; ++r)
        for (std::size_t s = 0; s < setup_.senders; ++s)
            total += nextSeq_[s] - expected_[r * setup_.senders + s];
    return total;
}

int FanoutRun::run() {
    std::int64_t deadline = nowNs() + std::int64_t(setup_.timeout * 1e9);
    swarm_.open(setup_.receivers - setup_.remoteReceivers);
    swarm_.open(setup_.remoteReceivers, false, setup_.remotePort);
    // Receivers first, so that they are ahead of the senders in the server's list.
    if (!swarm_.pumpUntil(
            *this, [&] { return swarm_.allConnected(); }, deadline))
        throw std::runtime_error("receivers did not connect: " + swarm_.error());
    swarm_.open(setup_.senders, true);
    if (!swarm_.pumpUntil(
            *this, [&] { return settled(); }, deadline))
        throw std::runtime_error("connections did not settle: " + swarm_.error());
    phase_ = Phase::Probe;
    for (std::size_t s = 0; s < setup_.senders; ++s)
        sendNext(s);
    if (!swarm_.pumpUntil(
            *this, [&] { return probed(); }, deadline))
        throw std::runtime_error(std::to_string(setup_.receivers - probedCount_) +
                                 " receivers never got a chat text " + swarm_.error());
    if (!swarm_.pumpUntil(
            *this, [&] { return settled(); }, deadline))
        throw std::runtime_error("connections did not settle: " + swarm_.error());

    phase_ = Phase::Warmup;
    for (std::size_t s = 0; s < setup_.senders; ++s)
        sendNext(s);
    std::int64_t warmEnd = nowNs() + std::int64_t(setup_.warmup * 1e9);
    swarm_.pumpUntil(
        *this, [&] { return nowNs() >= warmEnd; }, warmEnd + 1'000'000'000);

    CpuSnapshot start = CpuSnapshot::take(setup_);
    phase_ = Phase::Measure;
    std::int64_t end = start.atNs + std::int64_t(setup_.seconds * 1e9);
    swarm_.pumpUntil(
        *this, [&] { return nowNs() >= end; }, end + 1'000'000'000);
    CpuSnapshot stop = CpuSnapshot::take(setup_);
    phase_ = Phase::Drain;

    // What is still in flight lands before the completeness check.
    auto drained = [&] {
        for (bool busy : inFlight_)
            if (busy)
                return false;
        return nowNs() - swarm_.lastReceiveNs() >= 200'000'000;
    };
    bool complete = swarm_.pumpUntil(*this, drained, nowNs() + 10'000'000'000);
    if (swarm_.failed())
        throw std::runtime_error(swarm_.error());
    report(start, stop);
    return complete && missing() == 0 && outOfOrder_ == 0 && serverError_.empty() ? 0 : 1;
}

void FanoutRun::report(const CpuSnapshot& start, const CpuSnapshot& end) const {
    double wall = double(end.atNs - start.atNs) / 1e9;
    double perSecond = wall > 0 ? double(delivered_) / wall : 0;
    auto perCopyNs = [&](std::optional<double> busy) {
        return busy && delivered_ ? *busy * 1e9 / double(delivered_) : -1.0;
    };
    std::optional<double> core = secondsBetween(start.core, end.core);
    std::optional<double> server = secondsBetween(start.server, end.server);
    std::optional<double> self = secondsBetween(start.self, end.self);
    std::uint64_t sent = 0;
    for (std::uint32_t n : nextSeq_)
        sent += n;

    ResultLine line("fanout");
    line.add("protocol", setup_.redis ? "redis" : "parlan")
        .add("receivers", setup_.receivers)
        .add("senders", setup_.senders)
        .add("bytes", setup_.bytes)
        .add("seconds", wall)
        .add("delivered", delivered_)
        .add("msgs_per_s", perSecond)
        .add("p50_us", double(latency_.quantile(0.50)) / 1e3)
        .add("p99_us", double(latency_.quantile(0.99)) / 1e3)
        .add("max_us", double(latency_.max()) / 1e3)
        .add("core_cpu_s", core.value_or(-1))
        .add("core_ns_per_copy", perCopyNs(core))
        .add("proc_cpu_s", server.value_or(-1))
        .add("proc_ns_per_copy", perCopyNs(server))
        .add("load_tool_cpu_s", self.value_or(-1))
        .add("sent", sent)
        .add("missing", missing())
        .add("out_of_order", outOfOrder_)
        .add("short_fanouts", shortFanouts_)
        .add("skipped_bytes", scanner_.skippedBytes());
    std::printf("%s\n", line.str().c_str());
    std::printf(
        "# fanout %s R=%zu S=%zu B=%zu: %.0f msgs/s delivered, latency p50 %.0f us p99 %.0f "
        "us max %.0f us, server core %.0f ns/copy, process %.0f ns/copy\n",
        setup_.redis ? "redis" : "parlan", setup_.receivers, setup_.senders, setup_.bytes,
        perSecond, double(latency_.quantile(0.50)) / 1e3, double(latency_.quantile(0.99)) / 1e3,
        double(latency_.max()) / 1e3, perCopyNs(core), perCopyNs(server));
    if (setup_.remoteReceivers > 0)
        reportNodes(start, end);
    if (!serverError_.empty())
        std::printf("# server replied: %s\n", serverError_.c_str());
    if (missing() || outOfOrder_)
        std::printf("# %llu copies missing, %llu out of order\n",
                    static_cast<unsigned long long>(missing()),
                    static_cast<unsigned long long>(outOfOrder_));
}

// Each node's CPU per copy it delivered, and what the hop through Redis adds.
void FanoutRun::reportNodes(const CpuSnapshot& start, const CpuSnapshot& end) const {
    std::uint64_t local = delivered_ - deliveredRemote_;
    auto perCopyNs = [](std::optional<double> busy, std::uint64_t copies) {
        return busy && copies ? *busy * 1e9 / double(copies) : -1.0;
    };
    double localNs = perCopyNs(secondsBetween(start.server, end.server), local);
    double remoteNs = perCopyNs(secondsBetween(start.remote, end.remote), deliveredRemote_);
    auto us = [](const Histogram& h, double q) { return double(h.quantile(q)) / 1e3; };
    ResultLine line("nodes");
    line.add("local_receivers", setup_.receivers - setup_.remoteReceivers)
        .add("remote_receivers", setup_.remoteReceivers)
        .add("local_copies", local)
        .add("remote_copies", deliveredRemote_)
        .add("local_proc_ns_per_copy", localNs)
        .add("remote_proc_ns_per_copy", remoteNs)
        .add("local_p50_us", us(localLatency_, 0.5))
        .add("local_p99_us", us(localLatency_, 0.99))
        .add("remote_p50_us", us(remoteLatency_, 0.5))
        .add("remote_p99_us", us(remoteLatency_, 0.99))
        .add("hop_p50_us", us(remoteLatency_, 0.5) - us(localLatency_, 0.5))
        .add("hop_p99_us", us(remoteLatency_, 0.99) - us(localLatency_, 0.99));
    std::printf("%s\n", line.str().c_str());
    std::printf("# nodes: first %.0f ns/copy, second %.0f ns/copy; latency p50 %.0f/%.0f us, "
                "p99 %.0f/%.0f us (first/second)\n",
                localNs, remoteNs, us(localLatency_, 0.5), us(remoteLatency_, 0.5),
                us(localLatency_, 0.99), us(remoteLatency_, 0.99));
}

} // namespace

int runFanout(const Options& options) {
    FanoutSetup setup;
    setup.port = std::uint16_t(options.integer("--port", 1, 65535));
    setup.receivers = std::size_t(options.integer("-R", 1, 100000, 1000));
    setup.senders = std::size_t(options.integer("-S", 1, 1000, 4));
    setup.bytes = std::size_t(options.integer("-B", kMinPayload, 1 << 20, 64));
    setup.seconds = options.seconds("--seconds", 10);
    setup.warmup = options.seconds("--warmup", 1);
    setup.settle = double(options.integer("--settle-ms", 1, 60000, 300)) / 1e3;
    setup.timeout = options.seconds("--timeout", 120);
    setup.redis = options.has("--redis");
    setup.pacing = pacingFrom(options);
    if (options.has("--server-pid"))
        setup.serverPid = pid_t(options.integer("--server-pid", 1, 1 << 30));
    if (options.has("--server-cpu"))
        setup.serverCpu = int(options.integer("--server-cpu", 0, 4095));
    if (options.has("--remote-port")) {
        setup.remotePort = std::uint16_t(options.integer("--remote-port", 1, 65535));
        setup.remoteReceivers = std::size_t(
            options.integer("--remote-receivers", 1, std::int64_t(setup.receivers) - 1));
        if (options.has("--remote-pid"))
            setup.remotePid = pid_t(options.integer("--remote-pid", 1, 1 << 30));
    }
    raiseFileLimit();
    FanoutRun run(setup);
    return run.run();
}

} // namespace parlan::bench
