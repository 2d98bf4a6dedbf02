// Closed-loop fan-out: S senders each keep one chat text in flight while R
// receivers only read. Measures deliveries, latency and the server's CPU per copy.
#include "bench/load/Payload.h"
#include "bench/load/Scenarios.h"
#include "bench/load/Stats.h"
#include "bench/load/Swarm.h"
#include "bench/load/WebSwarm.h"
#include "protocol/Protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

// Both the SUBSCRIBE and PUBLISH commands and the scanner's expected message head are built from
// this name, so the three agree by construction.
const std::string kChannel = "parlan-bench";

// Encodes a Redis bulk string, whose length counts the bytes of the text without its closing line
// break: "hello" becomes "$5\r\nhello\r\n".
std::string Bulk(std::string_view text) {
    std::string out(1, '$');
    out += std::to_string(text.size());
    out += "\r\n";
    out += text;
    out += "\r\n";
    return out;
}

// One run's settings, filled by RunFanout and copied into FanoutRun. Throughout the run clients
// are numbered receivers first, then senders: with 1000 receivers and 4 senders, 0 to 999 receive
// and 1000 to 1003 send.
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
    // Other than 0: the receivers read the server's web page socket on this
    // port; the senders stay on the chat port.
    std::uint16_t webPort = 0;
    // Not empty: that socket is wss://, the server's certificate checked
    // against this CA file.
    std::string webCa;
};

// The senders' numbers in a swarm that holds only them.
class Shifted : public SwarmHandler {
  public:
    // Translates a sender's number within its own swarm into the run's numbering. With 1000 web
    // receivers, by is 1000 and the swarm's client 0 reaches the handler as client 1000, so
    // Received sorts it as a sender.
    Shifted(SwarmHandler& inner, std::size_t by) : inner_(inner), by_(by) {}
    void Connected(std::size_t client) override { inner_.Connected(client + by_); }
    void Received(std::size_t client, std::string_view bytes, std::int64_t atNs) override {
        inner_.Received(client + by_, bytes, atNs);
    }

  private:
    SwarmHandler& inner_;
    std::size_t by_;
};

// What the server and its core had used at one instant.
struct CpuSnapshot {
    // The tick counters are running totals, so only the difference between two snapshots has a
    // meaning. A counter stays empty when its process or core was not named in the options.
    std::int64_t atNs = 0;
    std::optional<std::uint64_t> core;
    std::optional<std::uint64_t> server;
    std::optional<std::uint64_t> remote;
    std::optional<std::uint64_t> self;

    static CpuSnapshot Take(const FanoutSetup& setup) {
        CpuSnapshot s;
        s.atNs = NowNs();
        if (setup.serverCpu)
            s.core = CoreBusyTicks(*setup.serverCpu);
        if (setup.serverPid)
            s.server = ProcessCpuTicks(*setup.serverPid);
        if (setup.remotePid)
            s.remote = ProcessCpuTicks(*setup.remotePid);
        s.self = ProcessCpuTicks(getpid());
        return s;
    }
};

// An empty reading on either side makes the result empty, which the reports turn into -1 instead
// of a misleading zero. The later reading must be passed second, since the subtraction is
// unsigned.
std::optional<double> SecondsBetween(const std::optional<std::uint64_t>& a,
                                     const std::optional<std::uint64_t>& b) {
    if (!a || !b)
        return std::nullopt;
    return TicksToSeconds(*b - *a);
}

class FanoutRun : public SwarmHandler {
  public:
    // The scanner looks for the fixed bytes in front of each payload. For Redis that is the whole
    // head of a pushed message, including the payload's length, for example
    // "*3\r\n$7\r\nmessage\r\n$12\r\nparlan-bench\r\n$64\r\n" at 64 bytes; this works because
    // every payload in a run has the same size. For the chat protocol it is just the chat tag.
    explicit FanoutRun(const FanoutSetup& setup)
        : setup_(setup), swarm_(setup.port, setup.pacing),
          scanner_(setup.redis ? "*3\r\n$7\r\nmessage\r\n" + Bulk(kChannel) + "$" +
                                     std::to_string(setup.bytes) + "\r\n"
                               : std::string(protocol::kChatTag),
                   setup.bytes, setup.redis ? 2 : 0),
          carry_(setup.receivers + setup.senders), expected_(setup.receivers * setup.senders),
          nextSeq_(setup.senders), inFlight_(setup.senders), probed_(setup.receivers) {
        // With web receivers swarm_ holds only the senders, numbered from 0 there, so swarmBase_
        // records how far the run's numbers are ahead of the swarm's.
        if (setup.webPort != 0) {
            web_ =
                std::make_unique<WebSwarm>(setup.webPort, 0, setup.pacing.maxPending, setup.webCa);
            swarmBase_ = setup.receivers;
        }
    }

    int Run();

    void Connected(std::size_t client) override {
        // Only receivers subscribe; a sender's connection must carry nothing but PUBLISH replies,
        // because OnPublishReplies takes each integer line as an acknowledgement.
        if (setup_.redis && client < setup_.receivers)
            swarm_.Send(client, "*2\r\n$9\r\nSUBSCRIBE\r\n" + Bulk(kChannel));
    }
    void Received(std::size_t client, std::string_view bytes, std::int64_t atNs) override;

  private:
    // The remote receivers are the last ones in the numbering, matching the order in which Run
    // opens them. With 1000 receivers of which 250 are remote, 750 to 999 are remote; with none
    // remote no receiver number qualifies.
    bool Remote(std::size_t receiver) const {
        return receiver >= setup_.receivers - setup_.remoteReceivers;
    }
    // Probe: chat texts that only prove every receiver is on the server's
    // list; a slow accept queue can leave connected clients unlisted for seconds.
    enum class Phase { Settle, Probe, Warmup, Measure, Drain };
    // A flag bit in the stamp's sender field. RunFanout allows at most 1000 senders, so it cannot
    // collide with a real sender number: sender 3 probes as 0x8003.
    static constexpr std::uint32_t kProbe = 0x8000;

    bool AllConnected() const { return swarm_.AllConnected() && (!web_ || web_->AllConnected()); }
    std::int64_t LastReceiveNs() const {
        return std::max(swarm_.LastReceiveNs(), web_ ? web_->LastReceiveNs() : 0);
    }
    bool Failed() const { return swarm_.Failed() || (web_ && web_->Failed()); }
    std::string Error() const { return swarm_.Error() + (web_ ? web_->Error() : ""); }
    bool PumpUntil(const std::function<bool()>& done, std::int64_t deadlineNs);
    bool Settled() const;
    bool Probed() const;
    void SendNext(std::size_t sender);
    void OnReceiver(std::size_t client, std::string_view bytes, std::int64_t atNs);
    void OnSenderEcho(std::size_t sender, std::string_view bytes);
    void OnPublishReplies(std::size_t sender, std::string_view bytes);
    void Acknowledge(std::size_t sender);
    std::uint64_t Missing() const;
    void Report(const CpuSnapshot& start, const CpuSnapshot& end) const;
    void ReportNodes(const CpuSnapshot& start, const CpuSnapshot& end) const;

    FanoutSetup setup_;
    Swarm swarm_;
    std::unique_ptr<WebSwarm> web_;
    // Where the senders start in swarm_: after the receivers, unless those
    // are web_'s.
    std::size_t swarmBase_ = 0;
    FrameScanner scanner_;
    Phase phase_ = Phase::Settle;
    // Per client in the run's numbering, the unfinished tail of its byte stream, since a read may
    // end in the middle of a message.
    std::vector<std::string> carry_;
    // Stored row by row per receiver: with 4 senders, receiver 2's entry for sender 1 is at 2 * 4
    // + 1 = 9.
    std::vector<std::uint32_t> expected_; // receiver x sender: next sequence number
    // Advanced at each send, so it also equals the number of texts a sender has sent, warmup
    // included. Probes count in probeSeq_ instead and leave it untouched, which keeps them out of
    // Missing.
    std::vector<std::uint32_t> nextSeq_;
    std::vector<bool> inFlight_;
    std::vector<bool> probed_;
    std::size_t probedCount_ = 0;
    std::uint32_t probeSeq_ = 0;
    std::size_t subscribed_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t deliveredRemote_ = 0;
    std::uint64_t outOfOrder_ = 0;
    // Sequence numbers skipped at the moment a later one arrived. A skipped text that turns up
    // afterwards raises outOfOrder_ and is not taken off here.
    std::uint64_t gaps_ = 0;
    std::uint64_t shortFanouts_ = 0;
    // The first reply to a publisher that was not an integer; any such reply makes the run fail.
    std::string serverError_;
    Histogram latency_;
    // The first node's receivers and the second's, when there is one.
    Histogram localLatency_;
    Histogram remoteLatency_;
};

// Ready means every connection is up, every Redis receiver has its subscription confirmed, and
// nothing has arrived for the settle time. Run asks this twice: before the probes, and after them
// so that their last copies do not run into the warmup.
bool FanoutRun::Settled() const {
    if (!AllConnected())
        return false;
    if (setup_.redis && subscribed_ < setup_.receivers)
        return false;
    return NowNs() - LastReceiveNs() >= std::int64_t(setup_.settle * 1e9);
}

// The web receivers' library polls its own descriptors, so the two are
// taken in turn, the senders' swarm waiting at most a millisecond.
bool FanoutRun::PumpUntil(const std::function<bool()>& done, std::int64_t deadlineNs) {
    // Without web receivers swarm_ already uses the run's numbering and can wait by itself, so
    // neither the renumbering nor the alternating loop is needed.
    if (!web_)
        return swarm_.PumpUntil(*this, done, deadlineNs);
    Shifted senders(*this, swarmBase_);
    while (!Failed()) {
        // The goal is tested before the deadline, so a condition met just in time still counts as
        // success. False means either a timeout or a failed swarm; callers tell them apart through
        // Failed or Error.
        if (done())
            return true;
        if (NowNs() >= deadlineNs)
            return false;
        swarm_.Pump(1, senders);
        web_->Pump(*this);
    }
    return false;
}

void FanoutRun::Received(std::size_t client, std::string_view bytes, std::int64_t atNs) {
    bool receiver = client < setup_.receivers;
    // Bytes that arrive while settling never reach the scanner or carry_, so scanning starts with
    // the probes.
    if (phase_ == Phase::Settle) {
        // Polls and subscribe confirmations; only the latter are counted.
        if (setup_.redis && receiver && bytes.find("subscribe\r\n") != std::string_view::npos)
            ++subscribed_;
        return;
    }
    if (receiver)
        OnReceiver(client, bytes, atNs);
    else if (setup_.redis)
        OnPublishReplies(client - setup_.receivers, bytes);
    else
        OnSenderEcho(client - setup_.receivers, bytes);
}

// Checks each stamped text against the next number expected from its sender. If 5 is expected and
// 7 arrives, gaps_ grows by 2 and 8 is expected next; a 5 or a repeated 7 after that counts as out
// of order and is left out of the deliveries.
void FanoutRun::OnReceiver(std::size_t client, std::string_view bytes, std::int64_t atNs) {
    std::uint32_t* next = &expected_[client * setup_.senders];
    scanner_.Feed(carry_[client], bytes, [&](const Stamp& stamp) {
        if (stamp.sender & kProbe) {
            // Several probes may reach one receiver, but it is counted once, because Probed
            // compares the count with the number of receivers.
            if (!probed_[client])
                ++probedCount_;
            probed_[client] = true;
            return;
        }
        // The sender number comes off the wire and is used as an index into this receiver's row,
        // so a number beyond the row has to be dropped first.
        if (stamp.sender >= setup_.senders)
            return;
        std::uint32_t& want = next[stamp.sender];
        if (stamp.seq < want) {
            ++outOfOrder_;
            return;
        }
        gaps_ += stamp.seq - want;
        want = stamp.seq + 1;
        // The sequence is followed in warmup and drain as well, otherwise the first measured text
        // would look like a gap. Only texts received while measuring enter the rate and the
        // latencies.
        if (phase_ != Phase::Measure)
            return;
        ++delivered_;
        latency_.Add(atNs - stamp.sentNs);
        // The split histograms are filled only for a two-node run; latency_ covers both nodes
        // either way.
        if (setup_.remoteReceivers == 0)
            return;
        if (Remote(client)) {
            ++deliveredRemote_;
            remoteLatency_.Add(atNs - stamp.sentNs);
        } else {
            localLatency_.Add(atNs - stamp.sentNs);
        }
    });
}

// A chat sender also gets the texts of the others, so only the return of its own latest text
// releases the next one. nextSeq_ was already advanced at the send: after sending 6 it holds 7,
// and the echo with 6 matches as 6 + 1. Probes share one counter among the senders, so there the
// flagged sender number alone decides.
void FanoutRun::OnSenderEcho(std::size_t sender, std::string_view bytes) {
    std::size_t client = setup_.receivers + sender;
    scanner_.Feed(carry_[client], bytes, [&](const Stamp& stamp) {
        bool own = phase_ == Phase::Probe
                       ? stamp.sender == (sender | kProbe)
                       : stamp.sender == sender && stamp.seq + 1 == nextSeq_[sender];
        // The in-flight test keeps a repeated echo from starting a second text, which would break
        // the rule of one outstanding text per sender.
        if (own && inFlight_[sender])
            Acknowledge(sender);
    });
}

// A publisher's replies are ":<subscribers>\r\n", one per PUBLISH.
void FanoutRun::OnPublishReplies(std::size_t sender, std::string_view bytes) {
    // Replies are handled line by line and an incomplete last line stays for the next read: from
    // ":1000\r\n:10" the first line is processed and ":10" is kept.
    std::string& carry = carry_[setup_.receivers + sender];
    carry.append(bytes);
    std::size_t at = 0;
    for (std::size_t end; (end = carry.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string_view line(carry.data() + at, end - at);
        // An error reply does not acknowledge the text, so its sender stays in flight and sends no
        // more. The loop step still moves past the line.
        if (line.empty() || line[0] != ':') {
            if (serverError_.empty())
                serverError_ = std::string(line);
            continue;
        }
        // Redis answers PUBLISH with the number of subscribers reached, which should be every
        // receiver. A differing count is reported, but the sender still goes on.
        if (std::strtoull(carry.c_str() + at + 1, nullptr, 10) != setup_.receivers)
            ++shortFanouts_;
        Acknowledge(sender);
    }
    carry.erase(0, at);
}

// This closes the loop: each acknowledgement immediately triggers the next send, so the server's
// own speed sets the rate. The flag is cleared first because SendNext may decline to send, and the
// sender must then count as idle.
void FanoutRun::Acknowledge(std::size_t sender) {
    inFlight_[sender] = false;
    SendNext(sender);
}

// Besides every receiver having seen a probe, no sender may still wait for one. Run starts each
// sender afresh for the warmup, and a leftover probe would put two texts in flight at once.
bool FanoutRun::Probed() const {
    for (bool busy : inFlight_)
        if (busy)
            return false;
    return probedCount_ == setup_.receivers;
}

// The phase decides whether a sender goes on. While probing it repeats until every receiver has
// been reached, and in warmup and measurement it keeps sending; otherwise it returns with the
// sender idle, which is how the drain comes to an end.
void FanoutRun::SendNext(std::size_t sender) {
    bool probing = phase_ == Phase::Probe && probedCount_ < setup_.receivers;
    if (!probing && phase_ != Phase::Warmup && phase_ != Phase::Measure)
        return;
    Stamp stamp{std::uint32_t(sender), 0, NowNs()};
    if (probing)
        stamp = Stamp{std::uint32_t(sender) | kProbe, probeSeq_++, NowNs()};
    else
        stamp.seq = nextSeq_[sender]++;
    // The send time is taken before the message is built, so the measured latency includes
    // building and queuing it on this side.
    std::string payload = MakePayload(stamp, setup_.bytes);
    std::string message = setup_.redis ? "*3\r\n$7\r\nPUBLISH\r\n" + Bulk(kChannel) + Bulk(payload)
                                       : std::string(protocol::kChatTag) + payload;
    inFlight_[sender] = true;
    // Converts the run's number back to the swarm's. With 1000 receivers, sender 2 is client 1002
    // when they share swarm_, and client 2 when the receivers are on the web socket.
    swarm_.Send(setup_.receivers + sender - swarmBase_, message);
}

// Adds the texts lost at the end of each stream to the gaps seen inside it. If a sender sent 10
// and a receiver still expects number 8, the last two are missing; no later text arrived to reveal
// them as a gap. The result is final only after the drain, as texts on their way count as missing
// too.
std::uint64_t FanoutRun::Missing() const {
    std::uint64_t total = gaps_;
    for (std::size_t r = 0; r < setup_.receivers; ++r)
        for (std::size_t s = 0; s < setup_.senders; ++s)
            total += nextSeq_[s] - expected_[r * setup_.senders + s];
    return total;
}

int FanoutRun::Run() {
    // One deadline covers everything up to the warmup: connecting, settling and probing share the
    // timeout and do not each get their own.
    std::int64_t deadline = NowNs() + std::int64_t(setup_.timeout * 1e9);
    if (web_) {
        web_->Open(setup_.receivers);
    } else {
        // The first node's receivers are opened before the second's, which gives the remote ones
        // the highest receiver numbers, as Remote expects.
        swarm_.Open(setup_.receivers - setup_.remoteReceivers);
        swarm_.Open(setup_.remoteReceivers, false, setup_.remotePort);
    }
    // Receivers first, so that they are ahead of the senders in the server's list.
    if (!PumpUntil([&] { return AllConnected(); }, deadline))
        throw std::runtime_error("receivers did not connect: " + Error());
    swarm_.Open(setup_.senders, true);
    if (!PumpUntil([&] { return Settled(); }, deadline))
        throw std::runtime_error("connections did not settle: " + Error());
    // The phase has to change before the first sends, because SendNext reads it and would send
    // nothing while still settling.
    phase_ = Phase::Probe;
    for (std::size_t s = 0; s < setup_.senders; ++s)
        SendNext(s);
    if (!PumpUntil([&] { return Probed(); }, deadline))
        throw std::runtime_error(std::to_string(setup_.receivers - probedCount_) +
                                 " receivers never got a chat text " + Error());
    if (!PumpUntil([&] { return Settled(); }, deadline))
        throw std::runtime_error("connections did not settle: " + Error());

    phase_ = Phase::Warmup;
    // The senders went idle once the probes were done, so each needs one push; from then on
    // acknowledgements keep them going.
    for (std::size_t s = 0; s < setup_.senders; ++s)
        SendNext(s);
    std::int64_t warmEnd = NowNs() + std::int64_t(setup_.warmup * 1e9);
    // The condition ends the wait at warmEnd, and the extra second only keeps the deadline from
    // coming first. The result is ignored here and in the measurement; a failed connection
    // surfaces after the drain.
    PumpUntil([&] { return NowNs() >= warmEnd; }, warmEnd + 1'000'000'000);

    // The snapshots enclose the measuring phase closely, so that CPU time and counted deliveries
    // belong to the same interval. Neither warmup nor drain is charged to the copies.
    CpuSnapshot start = CpuSnapshot::Take(setup_);
    phase_ = Phase::Measure;
    std::int64_t end = start.atNs + std::int64_t(setup_.seconds * 1e9);
    PumpUntil([&] { return NowNs() >= end; }, end + 1'000'000'000);
    CpuSnapshot stop = CpuSnapshot::Take(setup_);
    phase_ = Phase::Drain;

    // What is still in flight lands before the completeness check.
    auto drained = [&] {
        // Idle senders alone are not enough: a sender may have its own echo while copies for other
        // receivers are still on their way. Hence the additional 200 ms without any received byte,
        // with ten seconds as the limit for the whole drain.
        for (bool busy : inFlight_)
            if (busy)
                return false;
        return NowNs() - LastReceiveNs() >= 200'000'000;
    };
    bool complete = PumpUntil(drained, NowNs() + 10'000'000'000);
    // Checked before reporting, so a run with a broken connection ends in an exception and prints
    // no figures.
    if (Failed())
        throw std::runtime_error(Error());
    Report(start, stop);
    // The exit status is 0 only for a finished drain with no text missing, none out of order and
    // no error reply. Short fan-outs show in the report but do not change it.
    return complete && Missing() == 0 && outOfOrder_ == 0 && serverError_.empty() ? 0 : 1;
}

void FanoutRun::Report(const CpuSnapshot& start, const CpuSnapshot& end) const {
    // The rate uses the time that really passed between the snapshots, which can be a little
    // longer than the requested seconds.
    double wall = double(end.atNs - start.atNs) / 1e9;
    double perSecond = wall > 0 ? double(delivered_) / wall : 0;
    // CPU time spread over the delivered copies: 2 busy seconds for 1,000,000 copies give 2000 ns
    // each. Without a reading or without deliveries the value is -1, which also avoids a division
    // by zero.
    auto perCopyNs = [&](std::optional<double> busy) {
        return busy && delivered_ ? *busy * 1e9 / double(delivered_) : -1.0;
    };
    std::optional<double> core = SecondsBetween(start.core, end.core);
    std::optional<double> server = SecondsBetween(start.server, end.server);
    std::optional<double> self = SecondsBetween(start.self, end.self);
    // Counts texts since the warmup began, whereas delivered_ counts copies received while
    // measuring, so the two cannot be set against each other directly.
    std::uint64_t sent = 0;
    for (std::uint32_t n : nextSeq_)
        sent += n;

    ResultLine line("fanout");
    line.Add("protocol", setup_.redis ? "redis" : "parlan")
        .Add("receivers_over", web_ ? "websocket" : "tcp")
        .Add("receivers", setup_.receivers)
        .Add("senders", setup_.senders)
        .Add("bytes", setup_.bytes)
        .Add("seconds", wall)
        .Add("delivered", delivered_)
        .Add("msgs_per_s", perSecond)
        .Add("p50_us", double(latency_.Quantile(0.50)) / 1e3)
        .Add("p99_us", double(latency_.Quantile(0.99)) / 1e3)
        .Add("max_us", double(latency_.Max()) / 1e3)
        .Add("core_cpu_s", core.value_or(-1))
        .Add("core_ns_per_copy", perCopyNs(core))
        .Add("proc_cpu_s", server.value_or(-1))
        .Add("proc_ns_per_copy", perCopyNs(server))
        .Add("load_tool_cpu_s", self.value_or(-1))
        .Add("sent", sent)
        .Add("missing", Missing())
        .Add("out_of_order", outOfOrder_)
        .Add("short_fanouts", shortFanouts_)
        .Add("skipped_bytes", scanner_.SkippedBytes());
    std::printf("%s\n", line.Str().c_str());
    std::printf(
        "# fanout %s R=%zu S=%zu B=%zu: %.0f msgs/s delivered, latency p50 %.0f us p99 %.0f "
        "us max %.0f us, server core %.0f ns/copy, process %.0f ns/copy\n",
        setup_.redis ? "redis" : "parlan", setup_.receivers, setup_.senders, setup_.bytes,
        perSecond, double(latency_.Quantile(0.50)) / 1e3, double(latency_.Quantile(0.99)) / 1e3,
        double(latency_.Max()) / 1e3, perCopyNs(core), perCopyNs(server));
    if (setup_.remoteReceivers > 0)
        ReportNodes(start, end);
    if (!serverError_.empty())
        std::printf("# server replied: %s\n", serverError_.c_str());
    if (Missing() || outOfOrder_)
        std::printf("# %llu copies missing, %llu out of order\n",
                    static_cast<unsigned long long>(Missing()),
                    static_cast<unsigned long long>(outOfOrder_));
}

// Each node's CPU per copy it delivered, and what the hop through Redis adds.
void FanoutRun::ReportNodes(const CpuSnapshot& start, const CpuSnapshot& end) const {
    std::uint64_t local = delivered_ - deliveredRemote_;
    // Each node's CPU is divided by its own copies only. A missing process id or a node without
    // deliveries gives -1, as in Report.
    auto perCopyNs = [](std::optional<double> busy, std::uint64_t copies) {
        return busy && copies ? *busy * 1e9 / double(copies) : -1.0;
    };
    double localNs = perCopyNs(SecondsBetween(start.server, end.server), local);
    double remoteNs = perCopyNs(SecondsBetween(start.remote, end.remote), deliveredRemote_);
    // The histograms hold nanoseconds; dividing by 1000 gives the microseconds printed. The hop
    // figures below are differences between two quantiles, not quantiles of a per-text difference:
    // a median of 300 us on the first node and 450 us on the second gives a hop of 150 us, and
    // noise can make it negative.
    auto us = [](const Histogram& h, double q) { return double(h.Quantile(q)) / 1e3; };
    ResultLine line("nodes");
    line.Add("local_receivers", setup_.receivers - setup_.remoteReceivers)
        .Add("remote_receivers", setup_.remoteReceivers)
        .Add("local_copies", local)
        .Add("remote_copies", deliveredRemote_)
        .Add("local_proc_ns_per_copy", localNs)
        .Add("remote_proc_ns_per_copy", remoteNs)
        .Add("local_p50_us", us(localLatency_, 0.5))
        .Add("local_p99_us", us(localLatency_, 0.99))
        .Add("remote_p50_us", us(remoteLatency_, 0.5))
        .Add("remote_p99_us", us(remoteLatency_, 0.99))
        .Add("hop_p50_us", us(remoteLatency_, 0.5) - us(localLatency_, 0.5))
        .Add("hop_p99_us", us(remoteLatency_, 0.99) - us(localLatency_, 0.99));
    std::printf("%s\n", line.Str().c_str());
    std::printf("# nodes: first %.0f ns/copy, second %.0f ns/copy; latency p50 %.0f/%.0f us, "
                "p99 %.0f/%.0f us (first/second)\n",
                localNs, remoteNs, us(localLatency_, 0.5), us(remoteLatency_, 0.5),
                us(localLatency_, 0.99), us(remoteLatency_, 0.99));
}

} // namespace

// Turns the command line into a FanoutSetup and returns Run's exit status. Connection and settling
// failures leave as exceptions for the caller to handle.
int RunFanout(const ToolOptions& options) {
    FanoutSetup setup;
    setup.port = std::uint16_t(options.Integer("--port", 1, 65535));
    setup.receivers = std::size_t(options.Integer("-R", 1, 100000, 1000));
    setup.senders = std::size_t(options.Integer("-S", 1, 1000, 4));
    setup.bytes = std::size_t(options.Integer("-B", kMinPayload, 1 << 20, 64));
    setup.seconds = options.Seconds("--seconds", 10);
    setup.warmup = options.Seconds("--warmup", 1);
    // Given in milliseconds but kept in seconds like the other durations: 300 becomes 0.3.
    setup.settle = double(options.Integer("--settle-ms", 1, 60000, 300)) / 1e3;
    setup.timeout = options.Seconds("--timeout", 120);
    setup.redis = options.Has("--redis");
    setup.pacing = PacingFrom(options);
    if (options.Has("--server-pid"))
        setup.serverPid = pid_t(options.Integer("--server-pid", 1, 1 << 30));
    if (options.Has("--server-cpu"))
        setup.serverCpu = int(options.Integer("--server-cpu", 0, 4095));
    if (options.Has("--web-port")) {
        // Web receivers are not in swarm_, through which the Redis subscriptions are sent, and
        // they all use a single port, so they cannot be divided between two nodes.
        if (setup.redis || options.Has("--remote-port"))
            throw std::invalid_argument("--web-port goes with neither --redis nor --remote-port");
        setup.webPort = std::uint16_t(options.Integer("--web-port", 1, 65535));
        setup.webCa = options.Text("--web-ca");
    }
    if (options.Has("--remote-port")) {
        // The upper bound of one less than all receivers keeps at least one on the first node, so
        // that ReportNodes has a local side to compare with.
        setup.remotePort = std::uint16_t(options.Integer("--remote-port", 1, 65535));
        setup.remoteReceivers = std::size_t(
            options.Integer("--remote-receivers", 1, std::int64_t(setup.receivers) - 1));
        if (options.Has("--remote-pid"))
            setup.remotePid = pid_t(options.Integer("--remote-pid", 1, 1 << 30));
    }
    // Comes before Run opens its connections, since each client takes a file descriptor and a run
    // may have up to 100000 receivers.
    RaiseFileLimit();
    FanoutRun run(setup);
    return run.Run();
}

} // namespace bench
