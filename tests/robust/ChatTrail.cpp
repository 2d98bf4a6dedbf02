/*
 * Builds numbered chat texts and checks that they come back whole and in order through a stream
 * cut at arbitrary places. ChatText() serves both ends: a sender queues its result, and the
 * receiving trail rebuilds the same text from the header and compares. A trail needs the body size
 * the senders use, and it stops at its first fault. Chatter joins a connection to a trail, and the
 * functions at the end judge a group of chatters together.
 */
#include "tests/robust/ChatTrail.h"

#include <algorithm>
#include <cstdio>

namespace test {

namespace {

// "#M<" sender "." sequence "." body ">"
constexpr std::string_view kOpening = "#M<";
constexpr std::size_t kSenderDigits = 2;
constexpr std::size_t kSequenceDigits = 7;
constexpr std::size_t kHeaderSize = kOpening.size() + kSenderDigits + 1 + kSequenceDigits + 1;

// Gives -1 for text with anything but digits, which the caller treats as damage. Seven digits at
// most are passed in, so the value fits an int.
int Digits(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// The header has fixed width, so sender must stay within 0 to 99 and sequence within 0 to 9999999.
// ChatText(1, 3, 2) gives "#M<01.0000003.dk>": the letters are (0 + 3) % 26 = 3 and (7 + 3) % 26 =
// 10. A body of lowercase letters cannot contain an opening or the closing mark.
std::string ChatText(int sender, int sequence, std::size_t bodySize) {
    char header[kHeaderSize + 1];
    std::snprintf(header, sizeof header, "#M<%02d.%07d.", sender, sequence);
    std::string text(header, kHeaderSize);
    text.reserve(kHeaderSize + bodySize + 1);
    for (std::size_t i = 0; i < bodySize; ++i)
        text += static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(sequence)) % 26);
    text += '>';
    return text;
}

ChatTrail::ChatTrail(int senders, std::size_t bodySize)
    : bodySize_(bodySize), next_(static_cast<std::size_t>(senders), 0) {}

void ChatTrail::Feed(std::string_view bytes) {
    if (!fault_.empty())
        return;
    buffer_.append(bytes);
    while (fault_.empty() && TakeOne()) {
    }
}

bool ChatTrail::TakeOne() {
    std::size_t start = buffer_.find(kOpening);
    if (start == std::string::npos) {
        // Keep what could be the start of an opening split across reads.
        if (buffer_.size() >= kOpening.size())
            buffer_.erase(0, buffer_.size() - (kOpening.size() - 1));
        return false;
    }
    // Drops whatever came before the opening, so the text now starts at offset 0 and stays there
    // if the rest has yet to arrive.
    buffer_.erase(0, start);
    if (buffer_.size() < kHeaderSize)
        return false;
    std::string_view header(buffer_.data(), kHeaderSize);
    int sender = Digits(header.substr(kOpening.size(), kSenderDigits));
    // The dots between the fields are not looked at here; the comparison of the whole text covers
    // them.
    int sequence = Digits(header.substr(kOpening.size() + kSenderDigits + 1, kSequenceDigits));
    if (sender < 0 || sender >= static_cast<int>(next_.size()) || sequence < 0) {
        fault_ = "damaged header: " + std::string(header);
        return false;
    }
    int& expected = next_[static_cast<std::size_t>(sender)];
    // A gap, a repeat and a swap all show up here, as soon as the header is in and before the body
    // is complete.
    if (sequence != expected) {
        fault_ = "sender " + std::to_string(sender) + ": text " + std::to_string(sequence) +
                 " arrived where " + std::to_string(expected) + " was due";
        return false;
    }
    std::string text = ChatText(sender, sequence, bodySize_);
    if (buffer_.size() < text.size())
        return false;
    if (buffer_.compare(0, text.size(), text) != 0) {
        fault_ = "sender " + std::to_string(sender) + ": text " + std::to_string(sequence) +
                 " arrived damaged";
        return false;
    }
    buffer_.erase(0, text.size());
    ++expected;
    chatBytes_ += text.size();
    return true;
}

void Sighting::Feed(std::string_view bytes) {
    if (seen_)
        return;
    tail_.append(bytes);
    if (tail_.find(needle_) != std::string::npos) {
        seen_ = true;
        return;
    }
    // One byte less than the needle is enough to complete a match with the next read: for "#N" a
    // lone "#" is kept.
    if (tail_.size() >= needle_.size())
        tail_.erase(0, tail_.size() - (needle_.size() - 1));
}

void Sighting::Rearm() {
    seen_ = false;
    // A sighting leaves the needle in the tail, so without this the next read would find the old
    // one again.
    tail_.clear();
}

Chatter::Chatter(uint16_t port, int id, int senders, std::size_t bodySize)
    : peer(port), trail(senders, bodySize), id(id), bodySize(bodySize) {
    // The callback holds this object's address, so a Chatter must stay where it was built. Whoever
    // replaces the callback has to feed the trail too.
    peer.OnData = [this](std::string_view bytes) { trail.Feed(bytes); };
}

void Chatter::SendNext() {
    // Numbers start at 0, so after the increment sent is the count of texts, directly comparable
    // with what Received() returns.
    peer.Queue(ChatText(id, sent++, bodySize));
}

std::vector<Peer*> PeersOf(const std::vector<Chatter*>& chatters, std::vector<Peer*> others) {
    for (Chatter* chatter : chatters)
        others.push_back(&chatter->peer);
    return others;
}

bool AllArrived(const std::vector<Chatter*>& chatters) {
    // Covers each pair, a chatter with itself included, since senders get their own texts back.
    return std::ranges::all_of(chatters, [&](const Chatter* receiver) {
        return std::ranges::all_of(chatters, [&](const Chatter* sender) {
            return receiver->trail.Received(sender->id) == sender->sent;
        });
    });
}

std::string ChatFaults(const std::vector<Chatter*>& chatters) {
    std::string faults;
    for (const Chatter* chatter : chatters) {
        std::string who = "chatter " + std::to_string(chatter->id) + ": ";
        if (!chatter->trail.Fault().empty())
            faults += who + chatter->trail.Fault() + "\n";
        if (chatter->peer.Ended())
            faults += who + "connection ended\n";
    }
    return faults;
}

} // namespace test
