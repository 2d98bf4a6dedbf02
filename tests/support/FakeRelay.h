#pragma once

#include "relay/Connection.h"
#include "relay/Room.h"
#include "relay/Views.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test {

// Records every message the relay sends to it, to a closed one too, and
// serves prepared reads, one per read event; a closed one reads nothing, as
// the listener's do.
class FakeConnection : public relay::Connection {
  public:
    std::string ReceiveText() override {
        if (!connected || reads.empty())
            return {};
        std::string text = std::move(reads.front());
        reads.pop_front();
        return text;
    }
    using Connection::SendText;
    void SendText(const relay::SharedText& text, relay::TextKind kind) override {
        sent.push_back(text);
        kinds.push_back(kind);
        received += *text;
        if (onSend)
            onSend();
    }
    bool Connected() const override { return connected; }

    std::deque<std::string> reads;
    std::vector<relay::SharedText> sent;
    std::vector<relay::TextKind> kinds;
    std::string received;
    bool connected = true;
    // Runs after each send: lets a test act like a platform that re-enters.
    std::function<void()> onSend;
};

class FakeConnectionList : public relay::ConnectionList {
  public:
    int ActiveConnections() const override { return static_cast<int>(connections_.size()); }
    relay::Connection& Connections(int index) override { return *connections_.at(index); }

    FakeConnection& Append() {
        return *connections_.emplace_back(std::make_unique<FakeConnection>());
    }
    FakeConnection& At(int index) { return *connections_.at(index); }

  private:
    std::vector<std::unique_ptr<FakeConnection>> connections_;
};

// The other servers of a room, without Redis: it records what the relay
// shares and answers the union with the names the test gives as theirs,
// sorted after the local ones.
class FakeRoom : public relay::Room {
  public:
    void LocalText(std::string_view message) override { texts.emplace_back(message); }
    void LocalEntries(std::vector<std::string> names) override {
        entries.push_back(std::move(names));
    }
    std::vector<std::string> Entries(const std::vector<std::string>& local) const override {
        std::vector<std::string> all = local;
        all.insert(all.end(), others.begin(), others.end());
        return all;
    }

    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> entries;
    std::vector<std::string> others;
};

// Newest entry first, like the window's log.
class RecordingLog : public relay::StateLog {
  public:
    void Clear() override { lines.clear(); }
    void InsertLine(std::string_view text) override { lines.emplace(lines.begin(), text); }

    std::vector<std::string> lines;
};

} // namespace test
