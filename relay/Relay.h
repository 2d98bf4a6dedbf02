#pragma once

#include "relay/Archive.h"
#include "relay/Connection.h"
#include "relay/Counters.h"
#include "relay/PassClock.h"
#include "relay/Room.h"
#include "relay/RoundPacing.h"
#include "relay/UserList.h"
#include "relay/Views.h"

#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The server's whole reaction to its clients: it keeps the user list, writes
// chat texts to the state log and sends every message to every connection.
class Relay {
  public:
    Relay(relay::ConnectionList& connections, UserList& users, StateLog& log);

    void ClientConnect(relay::Connection& socket);
    void ClientDisconnect(relay::Connection& socket);
    void ClientRead(relay::Connection& socket);
    // The end of one pass of the event loop: the poll goes to everybody
    // once for all the connects and disconnects of the pass, then the list
    // once for all the answers read in it. With a clock, both are paced
    // (relay/RoundPacing.h) and may wait for a later pass.
    void EventsHandled();
    // Paces polls and lists by clock from now on; null: each goes in the
    // pass that wants it.
    void SetClock(PassClock* clock) { clock_ = clock; }

    // Shares the room with other servers from now on; null: alone again.
    void SetRoom(Room* room) { room_ = room; }
    // A chat message that another server of the room relayed: logged and
    // relayed here like a local one, and not shared again.
    void RemoteText(std::string_view message);
    // Another server's names changed: the list goes to everybody at the end
    // of the pass.
    void RoomEntriesChanged() { roomChanged_ = true; }
    // Every chat text relayed from now on, local or remote, is kept there
    // too; null: none.
    void SetArchive(TextArchive* archive) { archive_ = archive; }
    // What it has relayed and sent so far.
    const Counters& Counts() const { return counts_; }

  private:
    // A connection came or went: its entry leaves the list, a poll is due.
    void Changed(relay::Connection& socket);
    // The number of connections it went to.
    uint64_t Broadcast(const relay::SharedText& message, relay::TextKind kind);
    void StartPollRound(RoundPacing::Time now);
    void SendList(RoundPacing::Time now);
    std::vector<std::string> LocalNames() const;
    std::string UserListMessage() const;

    relay::ConnectionList& connections_;
    UserList& users_;
    StateLog& log_;
    // An answer was listed since the list was last sent or emptied.
    bool listChanged_ = false;
    // A connect or disconnect since the last poll went out.
    bool pollWanted_ = false;
    PassClock* clock_ = nullptr;
    RoundPacing pacing_;
    Room* room_ = nullptr;
    bool roomChanged_ = false;
    TextArchive* archive_ = nullptr;
    Counters counts_;
};

} // namespace relay
