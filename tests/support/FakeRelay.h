#pragma once

#include "relay/Connection.h"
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

// Newest entry first, like the window's log.
class RecordingLog : public relay::StateLog {
  public:
    void Clear() override { lines.clear(); }
    void InsertLine(std::string_view text) override { lines.emplace(lines.begin(), text); }

    std::vector<std::string> lines;
};

} // namespace test
