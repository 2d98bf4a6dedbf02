#pragma once

#include "tests/robust/Peer.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// A chat text that says who sent it and which of theirs it is, with a body
// that depends on both, so that a receiver can tell it arrived whole.
std::string ChatText(int sender, int sequence, std::size_t bodySize);

// Follows one client's incoming stream and checks that the chat texts of every
// sender arrive whole and in order. Everything else in the stream (polls, user
// lists, other chat) is passed over.
class ChatTrail {
  public:
    ChatTrail(int senders, std::size_t bodySize);

    void Feed(std::string_view bytes);
    // How many of that sender's texts have arrived so far.
    int Received(int sender) const { return next_[static_cast<std::size_t>(sender)]; }
    // Bytes of all those texts together.
    std::size_t ChatBytes() const { return chatBytes_; }
    // The first fault seen; empty while there is none.
    const std::string& Fault() const { return fault_; }

  private:
    // Takes one text at the front of what is buffered; false when it is still incomplete.
    bool TakeOne();

    std::size_t bodySize_;
    std::vector<int> next_;
    std::size_t chatBytes_ = 0;
    std::string buffer_;
    std::string fault_;
};

// Watches a stream for one sequence of bytes, also when it is split across reads.
class Sighting {
  public:
    explicit Sighting(std::string needle) : needle_(std::move(needle)) {}
    void Feed(std::string_view bytes);
    bool Seen() const { return seen_; }
    // Looks only at what arrives from now on.
    void Rearm();

  private:
    std::string needle_;
    std::string tail_;
    bool seen_ = false;
};

// A client that chats in a closed loop: it sends its next text only after its
// previous one has come back, so the server never reads two of them as one.
struct Chatter {
    Chatter(uint16_t port, int id, int senders, std::size_t bodySize);

    bool Idle() const { return trail.Received(id) == sent; }
    void SendNext();

    Peer peer;
    ChatTrail trail;
    int id;
    int sent = 0;
    std::size_t bodySize;
};

// The chatters' peers, after the others given, for one pump loop.
std::vector<Peer*> PeersOf(const std::vector<Chatter*>& chatters, std::vector<Peer*> others = {});
// Every chatter holds every text that every chatter sent.
bool AllArrived(const std::vector<Chatter*>& chatters);
// What went wrong for any chatter (a damaged or missing text, a closed
// connection); empty when nothing did.
std::string ChatFaults(const std::vector<Chatter*>& chatters);

} // namespace test
