/*
 * Measures how long a small client waits for its own texts while another client floods the same
 * server. RunFlood starts the window and hands Flood::Run to RunBesideLoop, with a Heartbeat
 * recording the longest stall. Flood::Run drives both sockets from one poll loop: Send pours out
 * flood text, Ping notes each departure in sentAt_, and Echoed matches the returning stamps and
 * moves their delays to echoes_. The first failure text set in figures ends that loop, and
 * whatever is left in sentAt_ is reported as lost.
 */
#include "bench/window/FloodRun.h"

#include "app/Unit1.h"
#include "bench/load/Payload.h"
#include "bench/window/ChatDriver.h"
#include "bench/window/Heartbeat.h"
#include "bench/window/ProcessMemory.h"

#include <QCoreApplication>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPingBytes = 64;
constexpr std::uint32_t kPinger = 1;
// Pings still out this long after the flood stops count as lost.
constexpr auto kLastEchoWait = std::chrono::seconds(10);

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Takes a copy because it sorts. For 200 values and share 0.99 the index is 198, the second
// largest; the min keeps a share of 1 inside the array.
double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// A connect can complete in the kernel's queue before the server accepts it, so the first bytes
// are the proof that the server knows this client. They are thrown away, and the wait is limited
// to 10 seconds.
bool WaitFirstBytes(int fd) {
    pollfd ready{fd, POLLIN, 0};
    char buffer[4096];
    return ::poll(&ready, 1, 10'000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
}

class Flood {
  public:
    explicit Flood(const FloodShape& shape) : shape_(shape), scanner_("#M", kPingBytes, 0) {}

    ~Flood() {
        for (int fd : {flooder_, pinger_})
            if (fd >= 0)
                ::close(fd);
    }

    void Run(std::uint16_t port, FloodFigures& figures) {
        flooder_ = ConnectLoopback(port);
        pinger_ = ConnectLoopback(port);
        if (flooder_ < 0 || pinger_ < 0 || !WaitFirstBytes(flooder_) || !WaitFirstBytes(pinger_)) {
            figures.failure = "connect: " + std::string(std::strerror(errno));
            return;
        }
        const auto floodEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(shape_.seconds));
        auto nextPing = Clock::now();
        while (figures.failure.empty()) {
            auto now = Clock::now();
            bool flooding = now < floodEnd;
            // After the flood the loop stays for the echoes still out, and leaves when the last is
            // back or the extra wait is over.
            if (!flooding && (sentAt_.empty() || now > floodEnd + kLastEchoWait))
                break;
            if (flooding && now >= nextPing) {
                Ping(figures);
                // Steps from the planned time, not from now, so a delay does not lower the number
                // of pings. With an interval of 100 ms, a loop that is due at 100 but returns at
                // 350 sends three pings in three successive rounds, for 100, 200 and 300.
                nextPing += std::chrono::milliseconds(shape_.pingEveryMs);
            }
            // POLLOUT is left out once the flood is over; an idle writable socket would otherwise
            // wake poll at once every time.
            pollfd ready[2] = {{flooder_, short(POLLIN | (flooding ? POLLOUT : 0)), 0},
                               {pinger_, POLLIN, 0}};
            int waitMs = flooding ? int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            nextPing - Clock::now())
                                            .count())
                                  : 50;
            // The next ping may already be overdue, and poll takes a negative timeout as waiting
            // forever, hence the lower bound of 0. After an interrupted poll both revents are
            // still 0, so nothing is handled in that round.
            if (::poll(ready, 2, std::max(0, waitMs)) < 0 && errno != EINTR)
                figures.failure = "poll: " + std::string(std::strerror(errno));
            if (ready[0].revents & POLLOUT)
                Send(figures);
            // The flooder has to read too, or its receive buffer would fill and hold up what the
            // server sends it. Hang-ups and errors also go to Drain, where recv shows the cause.
            if (ready[0].revents & (POLLIN | POLLHUP | POLLERR))
                Drain(flooder_, figures, [&](std::string_view bytes) {
                    figures.relayedMiB += double(bytes.size()) / (1 << 20);
                });
            if (ready[1].revents & (POLLIN | POLLHUP | POLLERR))
                Drain(pinger_, figures, [&](std::string_view bytes) { Echoed(bytes); });
        }
        figures.lost = sentAt_.size();
        figures.echoP50Ms = Percentile(echoes_, 0.50);
        figures.echoP99Ms = Percentile(echoes_, 0.99);
        figures.echoMaxMs = echoes_.empty() ? 0 : *std::max_element(echoes_.begin(), echoes_.end());
    }

  private:
    void Ping(FloodFigures& figures) {
        Stamp stamp{kPinger, std::uint32_t(figures.pings), NowNs()};
        // The sequence number is the count of earlier pings, so each key is used once.
        sentAt_[stamp.seq] = stamp.sentNs;
        ++figures.pings;
        if (!SendAll(pinger_, "#M" + MakePayload(stamp, kPingBytes)))
            figures.failure = "the pinger's send failed: " + std::string(std::strerror(errno));
    }

    // What the socket takes now, a bounded number of sends, so that pings
    // leave on time; a new text when one is out.
    void Send(FloodFigures& figures) {
        for (int i = 0; i < 1024; ++i) {
            // text_ and sent_ outlive the call, so a text the socket took in part goes on from the
            // same byte next time. Both start empty, which makes the first call build a text.
            if (sent_ == text_.size()) {
                std::size_t bytes = kPingBytes;
                if (shape_.texts == FloodTexts::Large)
                    bytes =
                        std::uniform_int_distribution<std::size_t>(64 << 10, 256 << 10)(random_);
                text_ = "#M" + std::string(bytes, 'f');
                sent_ = 0;
            }
            ssize_t got = ::send(flooder_, text_.data() + sent_, text_.size() - sent_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
            if (got <= 0) {
                // A full socket is no failure: the rest waits for the next POLLOUT.
                if (got < 0 && errno != EAGAIN && errno != EINTR)
                    figures.failure = "the server closed the flooder";
                return;
            }
            sent_ += std::size_t(got);
            figures.floodedMiB += double(got) / (1 << 20);
        }
    }

    // Reads until the socket is empty. onBytes gets a view into buffer_, which the next recv
    // overwrites, so it must use the bytes at once.
    template <class OnBytes> void Drain(int fd, FloodFigures& figures, OnBytes onBytes) {
        while (true) {
            ssize_t got = ::recv(fd, buffer_, sizeof buffer_, MSG_DONTWAIT);
            if (got > 0) {
                onBytes(std::string_view(buffer_, std::size_t(got)));
                continue;
            }
            // Zero means that the peer closed, and errno says nothing then, so it is tested first.
            // After an interruption the unread bytes make the next poll report the socket again.
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                figures.failure = fd == pinger_ ? "the server closed the pinger"
                                                : "the server closed the flooder";
            return;
        }
    }

    void Echoed(std::string_view bytes) {
        scanner_.Feed(carry_, bytes, [&](const Stamp& stamp) {
            auto sent = sentAt_.find(stamp.seq);
            // Stamps of other senders are passed over, and so is a number no longer in sentAt_, so
            // an echo that came twice is measured once.
            if (stamp.sender != kPinger || sent == sentAt_.end())
                return;
            echoes_.push_back(double(NowNs() - sent->second) / 1e6);
            sentAt_.erase(sent);
        });
    }

    FloodShape shape_;
    int flooder_ = -1;
    int pinger_ = -1;
    std::string text_;
    std::size_t sent_ = 0;
    std::mt19937 random_{7};
    FrameScanner scanner_;
    std::string carry_;
    std::map<std::uint32_t, std::int64_t> sentAt_;
    std::vector<double> echoes_;
    char buffer_[1 << 16];
};

} // namespace

FloodFigures RunFlood(const FloodShape& shape) {
    FloodFigures figures;
    ErrorBoxes errors;
    TForm1 form;
    std::uint16_t port = ShowAndStart(form, shape.view, net::Limits{.floodLimit = shape.floodLimit},
                                      figures.failure);
    if (port != 0) {
        RestartPeak();
        Heartbeat heartbeat(std::chrono::milliseconds(5));
        // Lives until the end of this block, so both connections are still open during N3Click and
        // the events after it.
        Flood flood(shape);
        RunBesideLoop([&] { flood.Run(port, figures); }, heartbeat);
        figures.peakMiB = double(PeakResidentKiB()) / 1024;
        figures.longestStallMs = heartbeat.LongestGapMs();
        form.N3Click(nullptr);
        QCoreApplication::processEvents();
    }
    // Asked after those last events, and the run's own failure takes precedence.
    if (figures.failure.empty())
        figures.failure = errors.Failure();
    figures.ok = figures.failure.empty();
    return figures;
}

} // namespace bench
