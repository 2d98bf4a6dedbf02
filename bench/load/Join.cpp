// A join burst of sound clients, then a leave burst. Each client keeps its
// whole byte stream and answers once per read that holds at least one name
// poll, however many polls the read holds. After each burst the server must
// fall quiet with every remaining client's latest list naming exactly the
// remaining clients, each once.
#include "bench/load/Scenarios.h"
#include "bench/load/Stats.h"
#include "bench/load/Swarm.h"
#include "protocol/Protocol.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

struct SoundClient {
    enum class Parse { Between, Tag, List } state = Parse::Between;
    std::string token;
    // Client numbers named by the latest list; damaged when it held a name
    // that is no client's.
    std::vector<std::uint32_t> list;
    bool damaged = false;
    bool seenList = false;
    // Bytes of user list messages, tags included, since the burst began.
    std::uint64_t listBytes = 0;
};

struct Burst {
    double settleMs = 0;
    std::uint64_t bytes = 0;
    std::uint64_t polls = 0;
    std::uint64_t lists = 0;
    std::uint64_t answers = 0;
    std::size_t exact = 0;
    std::size_t expected = 0;
    // Per present client: the list bytes it received over the bytes of the
    // final list, on average.
    double fullLists = 0;
    // Readers the server closed or reset, since the start.
    std::size_t closed = 0;
    // False: still sending at the deadline; the figures are those so far.
    bool quiet = false;
};

class BurstRun : public SwarmHandler {
  public:
    BurstRun(std::uint16_t port, SwarmPacing pacing, std::size_t clients, double settle)
        : swarm_(port, pacing), clients_(clients), settleNs_(std::int64_t(settle * 1e9)) {
        swarm_.CountClosed();
    }

    int Run(double timeout);
    void Received(std::size_t client, std::string_view bytes, std::int64_t atNs) override;

  private:
    Burst Join(std::int64_t deadline);
    Burst Leave(std::int64_t deadline);
    // Pumps until the server has been quiet for the settle time.
    Burst Settle(std::int64_t start, std::int64_t deadline);
    void EndName(SoundClient& c);

    Swarm swarm_;
    std::vector<SoundClient> clients_;
    std::int64_t settleNs_;
    Burst tally_;
};

void BurstRun::Received(std::size_t index, std::string_view bytes, std::int64_t) {
    SoundClient& c = clients_[index];
    bool polled = false;
    for (char byte : bytes) {
        switch (c.state) {
        case SoundClient::Parse::Between:
            if (byte == '#')
                c.state = SoundClient::Parse::Tag;
            break;
        case SoundClient::Parse::Tag:
            c.state = SoundClient::Parse::Between;
            if (byte == 'N') {
                polled = true;
                ++tally_.polls;
            } else if (byte == 'U') {
                ++tally_.lists;
                c.listBytes += 2;
                c.list.clear();
                c.damaged = false;
                c.seenList = true;
                c.state = SoundClient::Parse::List;
            }
            break;
        case SoundClient::Parse::List:
            c.listBytes += byte == '#' ? 0 : 1;
            if (byte == ';') {
                EndName(c);
            } else if (byte == '#') {
                // A list always ends in ';': this name runs into the next message.
                c.damaged = c.damaged || !c.token.empty();
                c.token.clear();
                c.state = SoundClient::Parse::Tag;
            } else {
                c.token += byte;
            }
            break;
        }
    }
    if (polled) {
        ++tally_.answers;
        swarm_.Send(index, std::string(protocol::kNameTag) + "u" + std::to_string(index));
    }
}

void BurstRun::EndName(SoundClient& c) {
    std::uint32_t id = 0;
    const char* end = c.token.data() + c.token.size();
    bool ours = c.token.size() >= 2 && c.token[0] == 'u';
    if (ours) {
        auto [stop, error] = std::from_chars(c.token.data() + 1, end, id);
        ours = error == std::errc() && stop == end && id < clients_.size();
    }
    if (ours)
        c.list.push_back(id);
    else
        c.damaged = true;
    c.token.clear();
}

// The bytes of "#U" and "u<i>;" for every present client.
std::uint64_t FullListBytes(const std::vector<std::uint32_t>& present) {
    std::uint64_t bytes = 2;
    for (std::uint32_t i : present)
        bytes += 2 + std::to_string(i).size();
    return bytes;
}

Burst BurstRun::Settle(std::int64_t start, std::int64_t deadline) {
    tally_ = {};
    for (SoundClient& c : clients_)
        c.listBytes = 0;
    std::uint64_t bytesBefore = swarm_.BytesReceived();
    auto quiet = [&] {
        return swarm_.AllConnected() &&
               NowNs() - std::max(swarm_.LastReceiveNs(), start) >= settleNs_;
    };
    bool fellQuiet = swarm_.PumpUntil(*this, quiet, deadline);
    if (swarm_.Failed())
        throw std::runtime_error(swarm_.Error());
    Burst burst = tally_;
    burst.quiet = fellQuiet;
    burst.settleMs = double(std::max(swarm_.LastReceiveNs(), start) - start) / 1e6;
    burst.bytes = swarm_.BytesReceived() - bytesBefore;
    std::vector<std::uint32_t> present;
    for (std::size_t i = 0; i < clients_.size(); ++i)
        if (swarm_.IsOpen(i))
            present.push_back(std::uint32_t(i));
    burst.expected = present.size();
    burst.closed = swarm_.ClosedCount();
    double fullBytes = double(FullListBytes(present));
    for (std::uint32_t i : present) {
        SoundClient& c = clients_[i];
        burst.fullLists += double(c.listBytes) / fullBytes / double(present.size());
        std::vector<std::uint32_t> listed = c.list;
        std::sort(listed.begin(), listed.end());
        // A name still open means the list was cut short.
        bool whole = c.seenList && !c.damaged && c.token.empty();
        burst.exact += whole && listed == present;
    }
    return burst;
}

Burst BurstRun::Join(std::int64_t deadline) {
    std::int64_t start = NowNs();
    swarm_.Open(clients_.size());
    return Settle(start, deadline);
}

// Every third client leaves; every other one of those by reset.
Burst BurstRun::Leave(std::int64_t deadline) {
    std::int64_t start = NowNs();
    for (std::size_t i = 0; i < clients_.size(); i += 3) {
        swarm_.Leave(i, (i / 3) % 2 == 1);
    }
    return Settle(start, deadline);
}

void Report(const char* what, std::size_t clients, const Burst& b) {
    ResultLine line(what);
    line.Add("clients", clients)
        .Add("settle_ms", b.settleMs)
        .Add("bytes", b.bytes)
        .Add("polls", b.polls)
        .Add("lists", b.lists)
        .Add("answers", b.answers)
        .Add("exact", b.exact)
        .Add("expected", b.expected)
        .Add("bytes_per_client", b.expected ? double(b.bytes) / double(b.expected) : 0.0)
        .Add("full_lists", b.fullLists)
        .Add("closed", b.closed)
        .Add("quiet", b.quiet ? 1 : 0);
    std::printf("%s\n", line.Str().c_str());
    std::printf(
        "# %s N=%zu: %zu of %zu clients hold exactly the present names; %s "
        "%.1f ms, %llu bytes received (%.2f full lists a client), %llu answers, %zu readers "
        "closed by the server\n",
        what, clients, b.exact, b.expected,
        b.quiet ? "quiet after" : "NOT QUIET at the deadline, last byte after", b.settleMs,
        static_cast<unsigned long long>(b.bytes), b.fullLists,
        static_cast<unsigned long long>(b.answers), b.closed);
}

int BurstRun::Run(double timeout) {
    std::int64_t deadline = NowNs() + std::int64_t(timeout * 1e9);
    Burst joined = Join(deadline);
    Report("join", clients_.size(), joined);
    if (!joined.quiet)
        return 1;
    Burst left = Leave(deadline);
    Report("leave", clients_.size(), left);
    bool exact = joined.exact == joined.expected && left.exact == left.expected && left.closed == 0;
    return exact && left.quiet ? 0 : 1;
}

} // namespace

int RunJoin(const ToolOptions& options) {
    auto port = std::uint16_t(options.Integer("--port", 1, 65535));
    auto clients = std::size_t(options.Integer("-N", 3, 15000, 300));
    double settle = double(options.Integer("--settle-ms", 1, 60000, 500)) / 1e3;
    if (std::uint64_t limit = RaiseFileLimit(); limit < clients + 16)
        throw std::runtime_error("the open-file limit " + std::to_string(limit) +
                                 " is too low for " + std::to_string(clients) + " clients");
    BurstRun run(port, PacingFrom(options), clients, settle);
    return run.Run(options.Seconds("--timeout", 120));
}

} // namespace bench
