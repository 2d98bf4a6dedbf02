#include "relay/Relay.h"

#include "relay/Classify.h"
#include "relay/Text.h"

#include <memory>
#include <string>

namespace relay {

namespace {

relay::SharedText MakeShared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

} // namespace

Relay::Relay(relay::ConnectionList& connections, UserList& users, StateLog& log)
    : connections_(connections), users_(users), log_(log) {}

void Relay::ClientConnect(relay::Connection& socket) {
    Changed(socket);
}

void Relay::ClientDisconnect(relay::Connection& socket) {
    Changed(socket);
    // A send that failed at the end of a pass, after the relay looked,
    // closes its connection with no event left to bring the next look.
    if (clock_)
        clock_->PassAt(clock_->Now());
}

// The poll goes out at the end of the pass: connects and disconnects that
// come together (a storm of them) start one poll round, not one each, which
// asked every client for its name once per connect. The round empties the
// list; until it starts, only the departed connection's entry goes.
void Relay::Changed(relay::Connection& socket) {
    if (users_.Remove(socket))
        listChanged_ = true;
    pollWanted_ = true;
    if (clock_)
        pacing_.Changed(clock_->Now());
}

void Relay::ClientRead(relay::Connection& socket) {
    std::string text = socket.ReceiveText();
    switch (Classify(text)) {
    case MessageKind::NameAnswer:
        users_.Answer(socket, UpToZero(LastAnswerName(text)));
        listChanged_ = true;
        if (clock_)
            pacing_.Answered(clock_->Now());
        return;
    case MessageKind::ChatText: {
        log_.InsertLine(UpToZero(Body(text)));
        auto message = MakeShared(std::move(text));
        ++counts_.texts;
        counts_.textBytes += message->size();
        counts_.copies += Broadcast(message, relay::TextKind::ChatText);
        if (archive_)
            archive_->Keep(*message, true);
        if (room_)
            room_->LocalText(*message);
        return;
    }
    case MessageKind::Dropped:
        return;
    }
}

// Every answer used to send the whole list to everybody at once: n + n x n
// sends per poll, so a burst of joins cost O(n^3) bytes and pushed readers
// that kept up past the send bound. Answers that arrive together now share
// one list; one at a time, each still gets its own.
void Relay::EventsHandled() {
    RoundPacing::Time now = clock_ ? clock_->Now() : RoundPacing::Time{};
    if (pollWanted_ && (!clock_ || pacing_.PollDue(now)))
        StartPollRound(now);
    bool listDue = listChanged_ && (!clock_ || pacing_.ListDue(now, users_.Count(), pollWanted_));
    if (listDue || roomChanged_)
        SendList(now);
    if (!clock_)
        return;
    if (auto next = pacing_.NextLook(pollWanted_, listChanged_, users_.Count()))
        clock_->PassAt(*next);
}

void Relay::StartPollRound(RoundPacing::Time now) {
    pollWanted_ = false;
    users_.Clear();
    listChanged_ = false;
    if (room_)
        room_->LocalEntries({});
    uint64_t polled = Broadcast(MakeShared(std::string(kNameTag)), relay::TextKind::NamePoll);
    counts_.polls += polled;
    pacing_.PollSent(now, static_cast<int>(polled));
}

void Relay::SendList(RoundPacing::Time now) {
    if (listChanged_ && room_)
        room_->LocalEntries(LocalNames());
    listChanged_ = false;
    roomChanged_ = false;
    counts_.userLists += Broadcast(MakeShared(UserListMessage()), relay::TextKind::UserList);
    pacing_.ListSent(now, users_.Count());
}

void Relay::RemoteText(std::string_view message) {
    log_.InsertLine(UpToZero(Body(message)));
    ++counts_.remoteTexts;
    counts_.copies += Broadcast(MakeShared(std::string(message)), relay::TextKind::ChatText);
    if (archive_)
        archive_->Keep(message, false);
}

std::vector<std::string> Relay::LocalNames() const {
    std::vector<std::string> names;
    int count = users_.Count();
    for (int i = 0; i < count; ++i)
        names.push_back(users_.Item(i));
    return names;
}

// In a room, every node's entries; alone, this node's.
std::string Relay::UserListMessage() const {
    std::string message(kUserListTag);
    for (const std::string& name : room_ ? room_->Entries(LocalNames()) : LocalNames()) {
        message += name;
        message += kUserListSeparator;
    }
    return message;
}

uint64_t Relay::Broadcast(const relay::SharedText& message, relay::TextKind kind) {
    uint64_t sent = 0;
    int count = connections_.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        relay::Connection& connection = connections_.Connections(i);
        // A closed connection stays listed for a while; it gets nothing.
        if (connection.Connected()) {
            connection.SendText(message, kind);
            ++sent;
        }
    }
    return sent;
}

} // namespace relay
