// A burst of clients that answer every name poll, one answer in flight each,
// followed by one more client whose poll is counted against n + n x n.
#include "bench/load/Scenarios.h"
#include "bench/load/Stats.h"
#include "bench/load/Swarm.h"
#include "protocol/Protocol.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace parlan::bench {

namespace {

struct Tally {
    std::uint64_t polls = 0;
    std::uint64_t lists = 0;
    std::uint64_t answers = 0;
};

struct JoinClient {
    enum class Parse { Between, Tag, List } state = Parse::Between;
    std::string token;
    // An answer sent back to back with another would merge into one name.
    bool inFlight = false;
    bool pending = false;
    // Own entries in the latest list since the latest poll; one more means
    // the answer in flight has been taken.
    std::uint32_t ownKnown = 0;
    std::uint32_t ownInList = 0;
    std::uint32_t listStamp = 0;
    std::uint32_t distinct = 0;
    std::uint32_t entries = 0;
    bool complete = false;
};

class JoinRun : public SwarmHandler {
  public:
    JoinRun(std::uint16_t port, SwarmPacing pacing, std::size_t clients, double settle)
        : swarm_(port, pacing), clients_(clients + 1), limit_(clients + 1),
          seen_((clients + 1) * (clients + 1)), settleNs_(std::int64_t(settle * 1e9)) {}

    int run(double timeout);
    void received(std::size_t client, std::string_view bytes, std::int64_t atNs) override;

  private:
    // Runs one phase until every client's latest list holds `target` names;
    // returns the time that took.
    std::int64_t phase(std::size_t newClients, std::int64_t deadline);
    bool quiet() const;
    std::string progress() const;
    void poll(std::size_t client);
    void beginList(std::size_t client);
    void name(std::size_t client, std::string_view token, std::int64_t atNs);
    void taken(std::size_t client);
    void answer(std::size_t client);

    Swarm swarm_;
    std::vector<JoinClient> clients_;
    std::size_t limit_;
    std::vector<std::uint32_t> seen_; // client x name id: stamp of the list it was seen in
    std::uint32_t stamp_ = 0;
    std::int64_t settleNs_;
    std::size_t target_ = 0;
    std::size_t complete_ = 0;
    std::int64_t allCompleteNs_ = 0;
    std::uint64_t junk_ = 0;
    std::uint64_t strayTakes_ = 0;
    Tally tally_;
};

void JoinRun::received(std::size_t index, std::string_view bytes, std::int64_t atNs) {
    JoinClient& c = clients_[index];
    std::size_t i = 0;
    while (i < bytes.size()) {
        switch (c.state) {
        case JoinClient::Parse::Between:
            if (bytes[i++] == '#')
                c.state = JoinClient::Parse::Tag;
            else
                ++junk_;
            break;
        case JoinClient::Parse::Tag:
            c.state = JoinClient::Parse::Between;
            if (bytes[i] == 'N') {
                poll(index);
            } else if (bytes[i] == 'U') {
                beginList(index);
                c.state = JoinClient::Parse::List;
            } else {
                ++junk_;
            }
            ++i;
            break;
        case JoinClient::Parse::List: {
            std::size_t stop = bytes.find_first_of("#;", i);
            std::size_t end = stop == std::string_view::npos ? bytes.size() : stop;
            c.token.append(bytes.substr(i, end - i));
            i = end;
            if (stop == std::string_view::npos)
                break;
            if (bytes[stop] == ';') {
                name(index, c.token, atNs);
            } else {
                junk_ += c.token.size();
                c.state = JoinClient::Parse::Tag;
            }
            c.token.clear();
            ++i;
            break;
        }
        }
    }
}

void JoinRun::poll(std::size_t index) {
    JoinClient& c = clients_[index];
    ++tally_.polls;
    c.ownKnown = 0;
    if (c.inFlight)
        c.pending = true;
    else
        answer(index);
}

void JoinRun::beginList(std::size_t index) {
    JoinClient& c = clients_[index];
    ++tally_.lists;
    c.listStamp = ++stamp_;
    c.distinct = c.entries = c.ownInList = 0;
    if (c.complete) {
        c.complete = false;
        --complete_;
    }
}

void JoinRun::name(std::size_t index, std::string_view token, std::int64_t atNs) {
    JoinClient& c = clients_[index];
    ++c.entries;
    std::size_t id = 0;
    bool ours = token.size() >= 2 && token[0] == 'u';
    if (ours) {
        auto [end, error] = std::from_chars(token.data() + 1, token.data() + token.size(), id);
        ours = error == std::errc() && end == token.data() + token.size() && id < limit_;
    }
    if (!ours) {
        junk_ += token.size() + 1;
        return;
    }
    std::uint32_t& seen = seen_[index * limit_ + id];
    if (seen != c.listStamp) {
        seen = c.listStamp;
        ++c.distinct;
    }
    if (id == index && ++c.ownInList > c.ownKnown) {
        c.ownKnown = c.ownInList;
        taken(index);
    }
    if (c.complete || c.distinct != target_)
        return;
    c.complete = true;
    if (++complete_ == target_)
        allCompleteNs_ = atNs;
}

void JoinRun::taken(std::size_t index) {
    JoinClient& c = clients_[index];
    if (!c.inFlight) {
        ++strayTakes_;
        return;
    }
    c.inFlight = false;
    if (c.pending) {
        c.pending = false;
        answer(index);
    }
}

void JoinRun::answer(std::size_t index) {
    clients_[index].inFlight = true;
    ++tally_.answers;
    swarm_.send(index, std::string(protocol::kNameTag) + "u" + std::to_string(index));
}

bool JoinRun::quiet() const {
    if (!swarm_.allConnected() || complete_ != target_)
        return false;
    for (std::size_t i = 0; i < target_; ++i)
        if (clients_[i].inFlight || clients_[i].pending)
            return false;
    return nowNs() - swarm_.lastReceiveNs() >= settleNs_;
}

std::string JoinRun::progress() const {
    std::size_t waiting = 0, silent = 0;
    for (std::size_t i = 0; i < target_; ++i) {
        waiting += clients_[i].inFlight;
        silent += clients_[i].listStamp == 0;
    }
    return std::to_string(swarm_.connectedCount()) + " connected; so far " +
           std::to_string(tally_.polls) + " polls, " + std::to_string(tally_.lists) + " lists, " +
           std::to_string(tally_.answers) + " answers; " + std::to_string(waiting) +
           " answers not yet listed, " + std::to_string(silent) + " clients without a list";
}

std::int64_t JoinRun::phase(std::size_t newClients, std::int64_t deadline) {
    tally_ = {};
    target_ += newClients;
    // Lists that were whole for the old target are not whole any more.
    for (JoinClient& c : clients_)
        c.complete = false;
    complete_ = 0;
    std::int64_t start = nowNs();
    allCompleteNs_ = start;
    swarm_.open(newClients);
    if (swarm_.pumpUntil(
            *this, [&] { return quiet(); }, deadline))
        return allCompleteNs_ - start;
    if (swarm_.failed())
        throw std::runtime_error(swarm_.error());
    throw std::runtime_error(std::to_string(complete_) + " of " + std::to_string(target_) +
                             " clients hold every name at the deadline (" + progress() + ")");
}

int JoinRun::run(double timeout) {
    std::size_t n = limit_ - 1;
    std::int64_t deadline = nowNs() + std::int64_t(timeout * 1e9);
    std::uint64_t bytesBefore = swarm_.bytesReceived();
    std::int64_t burstNs = phase(n, deadline);
    Tally burst = tally_;
    std::uint64_t burstBytes = swarm_.bytesReceived() - bytesBefore;

    // One more client on a quiet server: every client answers this poll once.
    bytesBefore = swarm_.bytesReceived();
    std::int64_t pollNs = phase(1, deadline);
    Tally settled = tally_;
    std::uint64_t pollBytes = swarm_.bytesReceived() - bytesBefore;
    std::uint64_t m = n + 1;
    bool exact = settled.polls == m && settled.lists == m * m;
    for (std::size_t i = 0; i <= n; ++i)
        exact = exact && clients_[i].entries == m && clients_[i].distinct == m;
    // A burst overlaps the polls of many connects; its sends are only bounded.
    bool bounded = burst.polls <= std::uint64_t(n) * n && burst.lists <= burst.answers * n;

    ResultLine line("join");
    line.add("clients", n)
        .add("time_ms", double(burstNs) / 1e6)
        .add("bytes", burstBytes)
        .add("polls", burst.polls)
        .add("lists", burst.lists)
        .add("answers", burst.answers)
        .add("sends_bounded", bounded ? 1 : 0)
        .add("poll_time_ms", double(pollNs) / 1e6)
        .add("poll_bytes", pollBytes)
        .add("poll_sends", settled.polls + settled.lists)
        .add("poll_shape_ok", exact ? 1 : 0)
        .add("junk_bytes", junk_)
        .add("stray_takes", strayTakes_);
    std::printf("%s\n", line.str().c_str());
    std::printf("# join N=%zu: all names everywhere after %.1f ms, %llu bytes received; "
                "one more client's poll: %llu sends (n + n x n = %llu), %.1f ms\n",
                n, double(burstNs) / 1e6, static_cast<unsigned long long>(burstBytes),
                static_cast<unsigned long long>(settled.polls + settled.lists),
                static_cast<unsigned long long>(m + m * m), double(pollNs) / 1e6);
    return exact && bounded && strayTakes_ == 0 ? 0 : 1;
}

} // namespace

int runJoin(const Options& options) {
    auto port = std::uint16_t(options.integer("--port", 1, 65535));
    auto clients = std::size_t(options.integer("-N", 1, 5000, 300));
    double settle = double(options.integer("--settle-ms", 1, 60000, 300)) / 1e3;
    raiseFileLimit();
    JoinRun run(port, pacingFrom(options), clients, settle);
    return run.run(options.seconds("--timeout", 120));
}

} // namespace parlan::bench
