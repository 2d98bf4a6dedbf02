#include "net/SendBatch.h"

#include "net/TcpTransport.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/socket.h>
#include <utility>

#include <liburing.h>

namespace net {

namespace {

// Room for a broadcast to a thousand connections and more in one submission;
// larger ones go in chunks of this size.
constexpr unsigned kRingEntries = 2048;
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

bool PlainSendsAsked() {
    const char* value = std::getenv("PARLAN_NO_URING");
    return value && *value && std::string_view(value) != "0";
}

// Every chunk is submitted whole even when one entry is refused; older
// kernels without that flag still work, a little more slowly.
bool InitRing(io_uring& ring) {
    for (unsigned flags : {unsigned{IORING_SETUP_SUBMIT_ALL}, 0u}) {
        io_uring_params params{};
        params.flags = flags;
        if (io_uring_queue_init_params(kRingEntries, &ring, &params) == 0)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<SendBatch> SendBatch::Create() {
    if (PlainSendsAsked())
        return nullptr;
    auto ring = std::make_unique<io_uring>();
    if (!InitRing(*ring))
        return nullptr;
    std::unique_ptr<SendBatch> batch(new SendBatch);
    batch->ring_ = std::move(ring);
    batch->sends_.reserve(kRingEntries);
    return batch;
}

SendBatch::~SendBatch() {
    io_uring_queue_exit(ring_.get());
}

void SendBatch::Add(TcpTransport& client, const relay::SharedText& text) {
    if (held_.empty() || held_.back() != text)
        held_.push_back(text);
    sends_.push_back({&client, static_cast<uint32_t>(held_.size() - 1)});
}

void SendBatch::Submit() {
    std::size_t next = 0;
    while (next < sends_.size()) {
        std::size_t first = next;
        unsigned queued = 0;
        next = Queue(first, queued);
        if (queued > 0)
            Reap(first, next, queued);
        else if (next < sends_.size())
            broken_ = true; // no room in an emptied ring
        if (broken_) {
            Abandon(next, sends_.size(), EIO);
            break;
        }
    }
    Clear();
}

void SendBatch::Clear() {
    sends_.clear();
    held_.clear();
}

// Fills the ring from sends_[first]; returns where the next chunk starts.
std::size_t SendBatch::Queue(std::size_t first, unsigned& queued) {
    ++chunk_;
    for (std::size_t i = first; i < sends_.size(); ++i) {
        const Send& send = sends_[i];
        if (!send.client->Connected())
            continue;
        io_uring_sqe* entry = io_uring_get_sqe(ring_.get());
        if (!entry)
            return i;
        const std::string& text = *held_[send.text];
        io_uring_prep_send(entry, send.client->Handle(), text.data(), text.size(), kSendFlags);
        io_uring_sqe_set_data64(entry, uint64_t{chunk_} << 32 | i);
        ++queued;
    }
    return sends_.size();
}

// One system call in the usual case: non-blocking sends on sockets complete
// while they are submitted.
void SendBatch::Reap(std::size_t first, std::size_t end, unsigned count) {
    while (count > 0) {
        int entered = io_uring_submit_and_wait(ring_.get(), count);
        if (entered < 0 && entered != -EINTR) {
            Abandon(first, end, -entered);
            return;
        }
        unsigned head;
        unsigned seen = 0;
        io_uring_cqe* completion;
        io_uring_for_each_cqe(ring_.get(), head, completion) {
            ++seen;
            if (Complete(completion->user_data, completion->res))
                --count;
        }
        io_uring_cq_advance(ring_.get(), seen);
    }
}

bool SendBatch::Complete(uint64_t tag, int result) {
    std::size_t index = tag & 0xffffffffu;
    if (tag >> 32 != chunk_ || index >= sends_.size() || !sends_[index].client)
        return false;
    Send& send = sends_[index];
    std::exchange(send.client, nullptr)->Sent(held_[send.text], result);
    return true;
}

// The ring failed under us. The sends not reaped count as failed, and their
// messages stay alive for as long as the ring might still read them.
void SendBatch::Abandon(std::size_t first, std::size_t end, int error) {
    for (std::size_t i = first; i < end; ++i) {
        Send& send = sends_[i];
        if (send.client)
            std::exchange(send.client, nullptr)->Sent(held_[send.text], -error);
    }
    stranded_.insert(stranded_.end(), held_.begin(), held_.end());
    broken_ = true;
}

} // namespace net
