#include "relay/Relay.h"

#include "relay/Protocol.h"
#include "relay/Text.h"

#include <memory>
#include <string>

namespace relay {

namespace {

relay::SharedText MakeShared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

std::string UserListMessage(const UserList& users) {
    std::string message(kUserListTag);
    int count = users.Count();
    for (int i = 0; i < count; ++i) {
        message += users.Item(i);
        message += kUserListSeparator;
    }
    return message;
}

} // namespace

Relay::Relay(relay::ConnectionList& connections, UserList& users, StateLog& log)
    : connections_(connections), users_(users), log_(log) {}

void Relay::ClientConnect(relay::Connection& socket) {
    ClientDisconnect(socket);
}

void Relay::ClientDisconnect(relay::Connection&) {
    users_.Clear();
    listChanged_ = false;
    Broadcast(MakeShared(std::string(kNameTag)), relay::TextKind::NamePoll);
}

void Relay::ClientRead(relay::Connection& socket) {
    std::string text = socket.ReceiveText();
    switch (Classify(text)) {
    case MessageKind::NameAnswer:
        users_.Answer(socket, UpToZero(LastAnswerName(text)));
        listChanged_ = true;
        return;
    case MessageKind::ChatText:
        log_.InsertLine(UpToZero(Body(text)));
        Broadcast(MakeShared(std::move(text)), relay::TextKind::ChatText);
        return;
    case MessageKind::Dropped:
        return;
    }
}

// Every answer used to send the whole list to everybody at once: n + n x n
// sends per poll, so a burst of joins cost O(n^3) bytes and pushed readers
// that kept up past the send bound. Answers that arrive together now share
// one list; one at a time, each still gets its own.
void Relay::EventsHandled() {
    if (!listChanged_)
        return;
    listChanged_ = false;
    Broadcast(MakeShared(UserListMessage(users_)), relay::TextKind::UserList);
}

void Relay::Broadcast(const relay::SharedText& message, relay::TextKind kind) {
    int count = connections_.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        relay::Connection& connection = connections_.Connections(i);
        // A closed connection stays listed for a while; it gets nothing.
        if (connection.Connected())
            connection.SendText(message, kind);
    }
}

} // namespace relay
