#pragma once

#include "admin/Bans.h"
#include "admin/Room.h"
#include "net/Loop.h"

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
// connection and answers it (admin/Protocol.h). Its listening socket, its
// peers and their deadlines are watchers and timers of the server's loop, so
// it adds no descriptor for a front to wait on. A request is at most
// kMaxRequest bytes; a peer that has not sent it and taken the answer within
// the timeout is dropped.
class ControlServer {
  public:
    using Journal = std::function<void(const std::string& line)>;
    struct Limits {
        std::chrono::milliseconds timeout{5000};
        std::size_t maxPeers = 16;
    };

    // journal hears one line per request, naming the peer's uid.
    ControlServer(net::Loop& loop, Room& room, Bans& bans, Journal journal, Limits limits);
    ControlServer(net::Loop& loop, Room& room, Bans& bans, Journal journal)
        : ControlServer(loop, room, bans, std::move(journal), Limits{}) {}
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at path, mode 0660 (the group of the process may use it). A
    // socket left there by a server that is gone is replaced; one that
    // answers, or any other file, is not.
    Outcome Open(const std::string& path);
    // Drops every peer and removes the socket file.
    void Close();

  private:
    struct Peer;
    struct ListenWatcher final : net::Loop::Watcher {
        explicit ListenWatcher(ControlServer& owner) : owner(owner) {}
        void Ready(uint32_t) override { owner.Accept(); }
        ControlServer& owner;
    };

    void Accept();
    void Admit(int fd);
    void HandlePeer(Peer& peer, uint32_t events);
    void Read(Peer& peer);
    void Answer(Peer& peer, const std::string& bytes);
    void Write(Peer& peer);
    void Drop(Peer& peer);
    // Drops the peers past their deadline and ends a rest of accepting.
    void DropExpired();
    void ArmTimer();

    net::Loop& loop_;
    Room& room_;
    Bans& bans_;
    Journal journal_;
    Limits limits_;
    int listen_ = -1;
    std::string path_;
    ino_t inode_ = 0;
    ListenWatcher listenWatcher_{*this};
    // After a lasting failure accepting rests until then.
    std::optional<net::Loop::Clock::time_point> resumeAt_;
    // The first of the peers' deadlines and the end of a rest.
    net::Timer timer_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

} // namespace admin
