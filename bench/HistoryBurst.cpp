// Chat texts at a fixed rate for a fixed time against a server on 127.0.0.1,
// open loop: the senders never wait for the server. Receivers check that
// every text reached each of them; a pinger measures how long its own texts
// take to come back meanwhile. Prints one RESULT line; exit 1 when a text
// is missing.
//
//   parlan-burst --port P [--rate 50000] [--seconds 5] [--senders 50] [--receivers 4]
//
// Texts that arrive back to back on one connection may be read by the server
// as one message; their bytes still reach everybody, so texts are counted by
// the numbers they carry, not by messages.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Monotonic, so a change of the wall clock can't bend an interval. A ping carries this value out
// and is compared with a later one from the same process.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        // Connection and send errors exit with 2, like bad arguments, so that 1 keeps meaning
        // missing texts.
        std::exit(2);
    }
    // Without this, a small text could be held back until earlier bytes are acknowledged, which
    // would upset the rate and the ping times.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The socket blocks, so a full send buffer holds the caller up here. send() may also take just
// part of the bytes; the loop goes on with the rest.
void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE that would end the process without a message.
        ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            std::perror("send");
            std::exit(2);
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// "#Mb" + 8 hex digits + "." for text n; "#Pp" + 19 digits + "." for a ping.
constexpr std::string_view kText = "#Mb";
constexpr std::string_view kPing = "#Pp";

// One reading connection. seen has one flag per text number and count is how many flags are set,
// so count equals the total once nothing is missing.
struct Reader {
    int fd = -1;
    std::string carry;
    std::vector<uint8_t> seen;
    uint64_t count = 0;
};

// Takes lower-case digits, as %llx prints them. ok is only ever cleared here, so the caller can
// start it with a check of its own.
uint64_t Hex(std::string_view digits, bool& ok) {
    uint64_t value = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            ok = false;
            return 0;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

// Counts the texts in what arrived; keeps an unfinished one for the next read.
void Scan(Reader& reader, std::vector<int64_t>* pings) {
    // A view into carry: carry must stay unchanged until the erase at the end, and used marks how
    // much of it is done with.
    std::string_view data = reader.carry;
    std::size_t used = 0;
    for (std::size_t at = data.find('#'); at != std::string_view::npos;
         at = data.find('#', at + 1)) {
        std::string_view rest = data.substr(at);
        if (rest.starts_with(kText)) {
            // 3 tag bytes, 8 digits and the dot make 12. Leaving before used moves keeps the
            // partial text in carry.
            if (rest.size() < 12)
                break;
            bool ok = rest[11] == '.';
            uint64_t n = Hex(rest.substr(3, 8), ok);
            // The bound protects seen from a number outside this run, and the flag makes a
            // repeated text count once.
            if (ok && n < reader.seen.size() && !reader.seen[n]) {
                reader.seen[n] = 1;
                ++reader.count;
            }
            used = at + 12;
        } else if (rest.starts_with(kPing)) {
            if (rest.size() < 23)
                break;
            if (pings && rest[22] == '.')
                pings->push_back(NowNs() - std::stoll(std::string(rest.substr(3, 19))));
            used = at + 23;
        } else if (rest.size() < 3) {
            // A lone "#" or "#M" may be the start of a tag whose rest comes with the next read.
            break;
        } else {
            used = at + 1;
        }
    }
    reader.carry.erase(0, used);
}

int Run(uint16_t port, int rate, double seconds, int senderCount, int receiverCount) {
    // The defaults give 250000 texts, numbered 0 to 249999, the last sent as "#Mb0003d08f.".
    const uint64_t total = static_cast<uint64_t>(rate * seconds);
    // One more than the receivers: the last entry is the pinger. The vector isn't resized later,
    // so references into it stay valid.
    std::vector<Reader> readers(static_cast<std::size_t>(receiverCount) + 1);
    for (Reader& reader : readers) {
        reader.fd = Connect(port);
        reader.seen.assign(total, 0);
    }
    Reader& pinger = readers.back();
    std::vector<int> senders;
    for (int i = 0; i < senderCount; ++i)
        senders.push_back(Connect(port));
    // connect() can return before the server has accepted, and a text sent that early could miss a
    // receiver.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::atomic<bool> sending{true};
    std::vector<int64_t> pings;
    // This thread alone touches readers and pings until the join; sending is the one value both
    // threads use meanwhile.
    std::thread reading([&] {
        std::vector<pollfd> watched;
        for (Reader& reader : readers)
            watched.push_back({reader.fd, POLLIN, 0});
        int64_t nextPing = NowNs();
        Clock::time_point quietSince{};
        char buffer[1 << 16];
        for (;;) {
            if (sending && NowNs() >= nextPing) {
                char ping[32];
                // 19 digits hold the largest int64_t, so each ping has the fixed length of 23
                // bytes that Scan expects.
                std::snprintf(ping, sizeof ping, "#Pp%019lld.", static_cast<long long>(NowNs()));
                SendAll(pinger.fd, ping);
                nextPing = NowNs() + 10'000'000;
            }
            // The short timeout lets the ping timer and the end checks run even when nothing
            // arrives.
            poll(watched.data(), watched.size(), 5);
            for (std::size_t i = 0; i < readers.size(); ++i) {
                if (!(watched[i].revents & POLLIN))
                    continue;
                ssize_t got = recv(readers[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0)
                    continue;
                readers[i].carry.append(buffer, static_cast<std::size_t>(got));
                Scan(readers[i], &readers[i] == &pinger ? &pings : nullptr);
            }
            if (!sending) {
                // The pinger is left out, as it is from the missing count.
                bool all = std::all_of(readers.begin(), readers.end() - 1,
                                       [&](const Reader& r) { return r.count == total; });
                if (all)
                    return;
                // The 15 seconds run from the first pass after sending ended; texts that arrive
                // later don't restart them.
                if (quietSince == Clock::time_point{})
                    quietSince = Clock::now();
                if (Clock::now() - quietSince > std::chrono::seconds(15))
                    return;
            }
        }
    });

    int64_t start = NowNs();
    uint64_t sent = 0;
    char text[16];
    while (sent < total) {
        double elapsed = static_cast<double>(NowNs() - start) / 1e9;
        // Worked out from the time elapsed, so a late wake-up is made up for in one go: 10 ms at
        // 50000 per second makes 501 texts due. The 1 makes the first due at once.
        uint64_t due = std::min<uint64_t>(total, static_cast<uint64_t>(elapsed * rate) + 1);
        for (; sent < due; ++sent) {
            std::snprintf(text, sizeof text, "#Mb%08llx.", static_cast<unsigned long long>(sent));
            // Senders take turns: with 50 of them, text 53 goes out on sender 3.
            SendAll(senders[sent % senders.size()], std::string_view(text, 12));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double sendSeconds = static_cast<double>(NowNs() - start) / 1e9;
    sending = false;
    reading.join();

    // Counted per receiver: one text that two receivers lack adds 2.
    uint64_t missing = 0;
    for (std::size_t i = 0; i + 1 < readers.size(); ++i)
        missing += total - readers[i].count;
    std::sort(pings.begin(), pings.end());
    // Microseconds at quantile q of the sorted times, or -1 without pings. With 200 pings, 0.99
    // picks index 198; the min keeps a q of 1 inside the vector.
    auto at = [&](double q) {
        return pings.empty()
                   ? -1
                   : pings[std::min(pings.size() - 1, static_cast<std::size_t>(q * pings.size()))] /
                         1000;
    };
    std::printf("RESULT texts=%llu send_s=%.2f missing=%llu pings=%zu ping_p50_us=%lld "
                "ping_p99_us=%lld\n",
                static_cast<unsigned long long>(total), sendSeconds,
                static_cast<unsigned long long>(missing), pings.size(),
                static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)));
    for (int fd : senders)
        close(fd);
    for (Reader& reader : readers)
        close(reader.fd);
    return missing == 0 ? 0 : 1;
}

} // namespace
} // namespace bench

int main(int argc, char** argv) {
    int port = 0;
    int rate = 50000;
    double seconds = 5;
    int senders = 50;
    int receivers = 4;
    // Reads names and values in pairs. An unknown name is passed over with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view key = argv[i];
        if (key == "--port")
            port = std::atoi(argv[i + 1]);
        else if (key == "--rate")
            rate = std::atoi(argv[i + 1]);
        else if (key == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (key == "--senders")
            senders = std::atoi(argv[i + 1]);
        else if (key == "--receivers")
            receivers = std::atoi(argv[i + 1]);
    }
    // atoi and atof give 0 for text that isn't a number, so "--port abc" ends here too.
    if (port <= 0 || port > 65535 || rate <= 0 || seconds <= 0 || senders <= 0 || receivers <= 0) {
        std::fputs("usage: parlan-burst --port P [--rate 50000] [--seconds 5] [--senders 50] "
                   "[--receivers 4]\n",
                   stderr);
        return 2;
    }
    return bench::Run(static_cast<uint16_t>(port), rate, seconds, senders, receivers);
}
