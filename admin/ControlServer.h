#pragma once

#include "admin/Bans.h"
#include "admin/Room.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace admin {

// The control socket: a Unix stream socket that takes one request line per
// connection and answers it (admin/Protocol.h). Like the listeners it runs
// on the caller's thread and never blocks: the owner watches Handle() and
// calls ProcessEvents(). A request is at most kMaxRequest bytes; a peer that
// has not sent it and taken the answer within the timeout is dropped.
class ControlServer {
  public:
    using Journal = std::function<void(const std::string& line)>;
    struct Limits {
        std::chrono::milliseconds timeout{5000};
        std::size_t maxPeers = 16;
    };

    // journal hears one line per request, naming the peer's uid.
    ControlServer(Room& room, Bans& bans, Journal journal, Limits limits);
    ControlServer(Room& room, Bans& bans, Journal journal)
        : ControlServer(room, bans, std::move(journal), Limits{}) {}
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at path, mode 0660 (the group of the process may use it). A
    // socket left there by a server that is gone is replaced; one that
    // answers, or any other file, is not.
    Outcome Open(const std::string& path);
    // Drops every peer and removes the socket file.
    void Close();

    // Readable whenever ProcessEvents() has something to do, timeouts
    // included. Valid for the object's whole life.
    int Handle() const { return epoll_; }
    void ProcessEvents();

  private:
    struct Peer;

    void Accept();
    void HandlePeer(Peer& peer, uint32_t events);
    void Read(Peer& peer);
    void Answer(Peer& peer, const std::string& bytes);
    void Write(Peer& peer);
    void Drop(Peer& peer);
    void DropExpired();
    void ArmTimer();
    Peer* Find(int fd);

    Room& room_;
    Bans& bans_;
    Journal journal_;
    Limits limits_;
    int epoll_ = -1;
    int timer_ = -1;
    int listen_ = -1;
    std::string path_;
    ino_t inode_ = 0;
    // Accepting rests until then after a lasting failure.
    std::optional<std::chrono::steady_clock::time_point> acceptResumeAt_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

} // namespace admin
