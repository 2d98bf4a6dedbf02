/*
 * Runs a closed-loop chat over blocking sockets on one thread and measures its duration and
 * slowest echo. Chat connects every chatter, lets each send a first text, then repeats Pass until
 * Done. Pass polls all sockets and calls Read on the ready ones; Read counts every text that comes
 * back, and a chatter's own text triggers its next SendNext. The quota of texts is shared by all
 * chatters through sent_.
 */
#include "bench/window/ChatDriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace bench {

namespace {

std::int64_t NowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// seen counts texts from every sender, while nextSeq numbers this chatter's own. carry is kept per
// connection because one scanner serves all the streams.
struct Chatter {
    int fd = -1;
    std::uint32_t id = 0;
    std::uint32_t nextSeq = 0;
    std::uint32_t seen = 0;
    std::string carry;
};

} // namespace

int ConnectLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// send may take part of the bytes, so the loop goes on from done. MSG_NOSIGNAL makes a closed peer
// an error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += std::size_t(sent);
    }
    return true;
}

class ChatDriver::Chat {
  public:
    explicit Chat(const ChatShape& shape)
        : shape_(shape), scanner_("#M", shape.payloadBytes, 0), chatters_(shape.senders) {}

    ~Chat() {
        for (Chatter& chatter : chatters_)
            if (chatter.fd >= 0)
                ::close(chatter.fd);
    }

    // Needs at least one sender, since chatter 0 supplies relayed and newest. All connections are
    // made before the clock starts, so connecting is not part of seconds.
    ChatResult Run() {
        for (std::size_t i = 0; i < chatters_.size(); ++i) {
            chatters_[i].id = std::uint32_t(i);
            chatters_[i].fd = ConnectLoopback(shape_.port);
            if (chatters_[i].fd < 0)
                return Fail("connect: " + std::string(std::strerror(errno)));
        }
        const std::int64_t start = NowNs();
        for (Chatter& chatter : chatters_)
            if (!SendNext(chatter))
                return Fail("send: " + std::string(std::strerror(errno)));
        while (!Done()) {
            if (!Pass())
                return result_;
        }
        result_.seconds = double(NowNs() - start) / 1e9;
        result_.relayed = chatters_[0].seen;
        result_.ok = true;
        return result_;
    }

  private:
    ChatResult Fail(std::string why) {
        result_.ok = false;
        result_.failure = std::move(why);
        return result_;
    }

    // Each text must reach every chatter: with 4 senders and 100000 texts, each seen has to reach
    // 100000, which makes 400000 receipts in all.
    bool Done() const {
        return std::all_of(chatters_.begin(), chatters_.end(),
                           [&](const Chatter& c) { return c.seen >= shape_.texts; });
    }

    // A used-up quota counts as success: the chatter sends no more but goes on reading the others'
    // texts.
    bool SendNext(Chatter& chatter) {
        if (sent_ >= shape_.texts)
            return true;
        ++sent_;
        Stamp stamp{chatter.id, chatter.nextSeq++, NowNs()};
        return SendAll(chatter.fd, "#M" + MakePayload(stamp, shape_.payloadBytes));
    }

    // One poll and a read from each ready chatter; false when the run failed.
    bool Pass() {
        // Filled in the order of chatters_, so ready[i] belongs to chatters_[i].
        std::vector<pollfd> ready;
        for (const Chatter& chatter : chatters_)
            ready.push_back({chatter.fd, POLLIN, 0});
        // The wait starts afresh with each pass, so the limit applies to silence and not to the
        // whole run; 30 seconds become 30000 ms.
        int timeoutMs = int(shape_.stallLimitSeconds * 1000);
        int count = ::poll(ready.data(), ready.size(), timeoutMs);
        if (count < 0 && errno == EINTR)
            return true;
        if (count <= 0) {
            Fail(count == 0 ? "the server went silent" : "poll: " + std::string(strerror(errno)));
            return false;
        }
        for (std::size_t i = 0; i < ready.size(); ++i) {
            // Any event leads to a read, including a hang-up or error that poll reports unasked,
            // because recv then tells the cause.
            if (ready[i].revents && !Read(chatters_[i]))
                return false;
        }
        return true;
    }

    bool Read(Chatter& chatter) {
        ssize_t got = ::recv(chatter.fd, buffer_, sizeof buffer_, 0);
        if (got < 0 && errno == EINTR)
            return true;
        if (got <= 0) {
            Fail(got == 0 ? "the server closed a chatter"
                          : "recv: " + std::string(strerror(errno)));
            return false;
        }
        // At most one own text is out per chatter, so one read can bring back at most one and a
        // flag is enough.
        bool ownBack = false;
        scanner_.Feed(chatter.carry, std::string_view(buffer_, std::size_t(got)),
                      [&](const Stamp& stamp) {
                          ++chatter.seen;
                          // Taken from one stream, so that newest follows a single order of
                          // arrival.
                          if (chatter.id == 0)
                              result_.newest = stamp;
                          if (stamp.sender != chatter.id)
                              return;
                          ownBack = true;
                          result_.maxEchoNs = std::max(result_.maxEchoNs, NowNs() - stamp.sentNs);
                      });
        if (!ownBack)
            return true;
        if (SendNext(chatter))
            return true;
        Fail("send: " + std::string(std::strerror(errno)));
        return false;
    }

    ChatShape shape_;
    FrameScanner scanner_;
    std::vector<Chatter> chatters_;
    std::uint32_t sent_ = 0;
    ChatResult result_;
    char buffer_[1 << 16];
};

ChatDriver::ChatDriver(const ChatShape& shape) : chat_(std::make_unique<Chat>(shape)) {}

// Defined here because unique_ptr needs the complete Chat to delete it.
ChatDriver::~ChatDriver() = default;

ChatResult ChatDriver::Run() {
    return chat_->Run();
}

} // namespace bench
