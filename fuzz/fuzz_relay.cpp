// The relay driven by a script of connection events over fake connections.
// After every step the views and what each fake received are checked against
// a plain model of the protocol. Each fake also keeps what it was sent in a
// real output queue, written out in pieces to a socket pair at the script's
// choice, and checked against a model of the stream (a poll behind an unsent
// poll left out) and of the memory the queues account for.
#include "net/OutputQueue.h"
#include "net/QueueBudget.h"
#include "relay/Classify.h"
#include "relay/Collation.h"
#include "relay/Relay.h"
#include "relay/UserList.h"

#include "fuzz/ReferenceProtocol.h"
#include "fuzz/Require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using fuzz::ReferenceKind;
using fuzz::ReferenceListedName;
using fuzz::Require;
using fuzz::UpToZero;

class FakeConnection : public relay::Connection {
  public:
    explicit FakeConnection(net::QueueBudget& budget) : queue(budget) {
        Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
        int small = 4096;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~FakeConnection() override {
        close(fds[0]);
        close(fds[1]);
    }
    FakeConnection(const FakeConnection&) = delete;
    FakeConnection& operator=(const FakeConnection&) = delete;

    std::string ReceiveText() override {
        if (!connected)
            return {};
        return std::move(waiting);
    }
    using Connection::SendText;
    void SendText(const relay::SharedText& text, relay::TextKind kind) override {
        Require(text != nullptr, "null message sent");
        if (!connected)
            return;
        received.push_back(*text);
        queue.Push(text, 0, kind);
        if (kind == relay::TextKind::NamePoll && pollAt != std::string::npos)
            return;
        if (kind == relay::TextKind::NamePoll)
            pollAt = owed.size();
        if (kind == relay::TextKind::UserList && listAt != std::string::npos) {
            // The waiting list gives way to this one.
            std::size_t end = listEnd;
            owed.replace(listAt, end - listAt, *text);
            if (pollAt != std::string::npos && pollAt > listAt)
                pollAt = pollAt + text->size() - (end - listAt);
            listEnd = listAt + text->size();
            return;
        }
        if (kind == relay::TextKind::UserList) {
            listAt = owed.size();
            listEnd = listAt + text->size();
        }
        owed += *text;
    }

    // Writes what the socket takes and reads it back out.
    void WriteSome() {
        Require(queue.WriteTo(fds[0]) == 0, "queue write failed");
        char buffer[65536];
        ssize_t got;
        while ((got = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            std::string_view written(buffer, static_cast<std::size_t>(got));
            Require(std::string_view(owed).starts_with(written), "queue wrote out of order");
            owed.erase(0, written.size());
            if (pollAt != std::string::npos)
                pollAt = written.size() > pollAt ? std::string::npos : pollAt - written.size();
            if (listAt != std::string::npos) {
                listAt = written.size() > listAt ? std::string::npos : listAt - written.size();
                listEnd -= written.size();
            }
        }
    }

    // The listener drops the queue of a closed connection.
    void Close() {
        connected = false;
        queue.Clear();
        owed.clear();
        pollAt = std::string::npos;
        listAt = std::string::npos;
    }

    void CheckQueue() const {
        Require(queue.Bytes() == owed.size(), "queue holds other bytes than the model");
        Require((queue.Cost() > 0) == !queue.Empty(), "queue cost and contents disagree");
        Require(queue.Cost() >= queue.Bytes(), "queue costs less than its bytes");
    }
    bool Connected() const override { return connected; }

    bool connected = true;
    std::string waiting;
    std::vector<std::string> received;
    net::OutputQueue queue;
    // What the queue still owes, and where its unsent poll starts.
    std::string owed;
    std::size_t pollAt = std::string::npos;
    // Where the user list not yet begun starts and ends.
    std::size_t listAt = std::string::npos;
    std::size_t listEnd = 0;
    int fds[2] = {-1, -1};
};

class FakeList : public relay::ConnectionList {
  public:
    int ActiveConnections() const override { return static_cast<int>(entries.size()); }
    relay::Connection& Connections(int index) override {
        Require(index >= 0 && index < ActiveConnections(), "connection index out of range");
        return *entries[static_cast<std::size_t>(index)];
    }

    std::vector<std::unique_ptr<FakeConnection>> entries;
};

class FakeLog : public relay::StateLog {
  public:
    void Clear() override { lines.clear(); }
    void InsertLine(std::string_view text) override {
        Require(text.find('\0') == std::string_view::npos, "log entry holds a zero byte");
        lines.insert(lines.begin(), std::string(text));
    }

    std::vector<std::string> lines; // newest first
};

struct ModelEntry {
    const void* from;
    std::string name;
};

// One entry per connection: an answer replaces the connection's earlier one,
// and goes after every listed name that does not sort after it.
void AnswerInModel(std::vector<ModelEntry>& model, const void* from, std::string_view name) {
    std::erase_if(model, [from](const ModelEntry& entry) { return entry.from == from; });
    std::size_t place = 0;
    while (place < model.size() && relay::CompareNames(model[place].name, name) <= 0)
        ++place;
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(place), {from, std::string(name)});
}

// Answers read together count as the last one.
std::string_view LastName(std::string_view answer) {
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < answer.size(); ++i) {
        if (answer[i] == '#' && answer[i + 1] == 'N')
            start = i + 2;
    }
    return answer.substr(start);
}

std::string UserListMessage(const std::vector<ModelEntry>& entries) {
    std::string message = "#U";
    for (const ModelEntry& entry : entries)
        message += entry.name + ";";
    return message;
}

class Session {
  public:
    void Run(FuzzedDataProvider& input) {
        while (input.remaining_bytes() > 0) {
            Step(input);
            CheckUserList();
            CheckQueues();
        }
        for (auto& entry : list_.entries)
            entry->Close();
        Require(budget_.Used() == 0, "closed queues still hold memory");
    }

  private:
    enum Op { Connect, Disconnect, Read, Arrive, Forget, Write, kOpCount };

    void Step(FuzzedDataProvider& input) {
        auto op = static_cast<Op>(input.ConsumeIntegralInRange<int>(0, kOpCount - 1));
        if (op == Connect || list_.entries.empty())
            return DoConnect();
        std::size_t index = input.ConsumeIntegralInRange<std::size_t>(0, list_.entries.size() - 1);
        FakeConnection& socket = *list_.entries[index];
        switch (op) {
        case Disconnect:
            return DoDisconnect(socket);
        case Read:
            socket.waiting += Chunk(input);
            return DoRead(socket);
        case Arrive:
            // Data that waits for a later read event, so messages merge.
            socket.waiting += Chunk(input);
            return;
        case Write:
            return socket.WriteSome();
        case Forget:
            // The listener frees a closed connection some time after its event.
            if (!socket.connected)
                list_.entries.erase(list_.entries.begin() + static_cast<std::ptrdiff_t>(index));
            return;
        default:
            return;
        }
    }

    static std::string Chunk(FuzzedDataProvider& input) {
        static const char* const kPrefixes[] = {"#N", "#M", "#P", "#U", ""};
        const char* prefix = kPrefixes[input.ConsumeIntegralInRange<int>(0, 4)];
        return prefix + input.ConsumeRandomLengthString(64);
    }

    void DoConnect() {
        constexpr std::size_t kMaxListed = 8;
        if (list_.entries.size() >= kMaxListed)
            return;
        list_.entries.push_back(std::make_unique<FakeConnection>(budget_));
        Snapshot();
        relay_.ClientConnect(*list_.entries.back());
        ExpectPoll();
    }

    void DoDisconnect(FakeConnection& socket) {
        if (!socket.connected)
            return;
        // The listener marks the connection closed before its event, so the
        // poll skips it and a failing send cannot re-enter.
        socket.Close();
        Snapshot();
        relay_.ClientDisconnect(socket);
        ExpectPoll();
    }

    void DoRead(FakeConnection& socket) {
        std::string text = socket.connected ? socket.waiting : std::string();
        Snapshot();
        std::size_t logged = log_.lines.size();
        relay_.ClientRead(socket);
        relay_.EventsHandled();
        switch (ReferenceKind(text)) {
        case relay::MessageKind::NameAnswer:
            AnswerInModel(model_, &socket, ReferenceListedName(UpToZero(LastName(text))));
            ExpectEveryoneGot(UserListMessage(model_));
            Require(log_.lines.size() == logged, "name answer touched the log");
            return;
        case relay::MessageKind::ChatText:
            ExpectEveryoneGot(text);
            Require(log_.lines.size() == logged + 1, "chat text not logged once");
            Require(log_.lines.front() == UpToZero(std::string_view(text).substr(2)),
                    "log entry differs from the chat text");
            return;
        case relay::MessageKind::Dropped:
            ExpectNothingSent();
            Require(log_.lines.size() == logged, "dropped message logged");
            return;
        }
    }

    void Snapshot() {
        sentBefore_.clear();
        for (const auto& entry : list_.entries)
            sentBefore_.push_back(entry->received.size());
    }

    void ExpectPoll() {
        model_.clear();
        ExpectEveryoneGot("#N");
    }

    // Every connected fake got exactly this one message, the closed ones nothing.
    void ExpectEveryoneGot(const std::string& message) {
        Require(sentBefore_.size() == list_.entries.size(), "connection list changed in a handler");
        for (std::size_t i = 0; i < list_.entries.size(); ++i) {
            const FakeConnection& entry = *list_.entries[i];
            std::size_t sent = entry.received.size() - sentBefore_[i];
            if (!entry.connected) {
                Require(sent == 0, "closed connection was sent a message");
                continue;
            }
            Require(sent == 1, "connected fake did not get exactly one message");
            Require(entry.received.back() == message, "message differs from the expected bytes");
        }
    }

    void ExpectNothingSent() {
        for (std::size_t i = 0; i < list_.entries.size(); ++i)
            Require(list_.entries[i]->received.size() == sentBefore_[i], "dropped message sent");
    }

    void CheckUserList() {
        int count = users_.Count();
        Require(count == static_cast<int>(model_.size()), "user list size differs from the model");
        for (int i = 0; i < count; ++i) {
            std::string name = users_.Item(i);
            Require(name == model_[static_cast<std::size_t>(i)].name,
                    "user list differs from the model");
            Require(name.find('\0') == std::string::npos, "listed name holds a zero byte");
            if (i > 0)
                Require(relay::CompareNames(users_.Item(i - 1), name) <= 0,
                        "user list out of order");
        }
        // Bound the memory a long script can take.
        for (const auto& entry : list_.entries)
            entry->received.clear();
        sentBefore_.clear();
    }

    // Every queue counts its memory here; shared messages once for all of them.
    void CheckQueues() const {
        std::size_t costs = 0;
        for (const auto& entry : list_.entries) {
            entry->CheckQueue();
            costs += entry->queue.Cost();
        }
        Require(budget_.Used() <= costs, "total counts more than the queues hold");
        Require((budget_.Used() == 0) == (costs == 0), "total and queues disagree on empty");
    }

    // Declared before anything that holds a queue.
    net::QueueBudget budget_;
    FakeList list_;
    relay::UserList users_;
    FakeLog log_;
    relay::Relay relay_{list_, users_, log_};
    std::vector<ModelEntry> model_;
    std::vector<std::size_t> sentBefore_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Session session;
    session.Run(input);
    return 0;
}
