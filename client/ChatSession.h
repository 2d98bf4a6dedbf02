#pragma once

#include "client/Conversation.h"
#include "client/Terminal.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace client {

// How a session ended.
enum class SessionEnd {
    InputClosed,  // end of the typed input, or /quit: the connection was closed by us
    ServerClosed, // the server closed the connection and reconnecting is off
    Failed,       // a read or write failed; `Error()` says why
    Signalled,    // a signal asked us to stop; `Signal()` says which
};

struct SessionOptions {
    std::string host;
    uint16_t port = 0;
    std::string name;
    bool raw = false;
    bool reconnect = true;
    bool styled = false;
    bool timestamps = false;
    bool bell = false; // on a mention
};

// The chat on the calling thread: one poll() loop over the socket, the
// typed input and, if given, a signalfd. When the server goes away it says
// so and connects again, waiting longer after each failed try. SIGPIPE must
// be ignored, so that a closed connection or output ends the session instead
// of the process.
class ChatSession {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kFirstRetry = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestRetry = std::chrono::seconds(30);

    // Takes ownership of `socket`, a connected blocking socket.
    ChatSession(SessionOptions options, int socket, Terminal& terminal, int signals = -1);
    ~ChatSession();
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    SessionEnd Run();
    const std::string& Error() const { return error_; }
    int Signal() const { return signal_; }

  private:
    enum class Step { Go, Stop };

    Step ReadServer();
    Step ReadInput();
    Step ReadSignal();
    Step Apply(const Reaction& reaction);
    Step Lost(SessionEnd end, const std::string& why);
    void Reconnect();
    int PollTimeout() const;
    bool Print(std::string_view text);
    Step Fail(const std::string& what);
    void CloseGently();
    std::unique_ptr<Conversation> NewConversation() const;
    void FollowConversation();

    SessionOptions options_;
    int socket_;
    Terminal& terminal_;
    int signals_;
    std::unique_ptr<Conversation> conversation_;
    Clock::time_point retryAt_{};
    Clock::duration retryDelay_ = kFirstRetry;
    bool leaving_ = false; // input has ended, or /quit
    SessionEnd end_ = SessionEnd::Failed;
    std::string error_;
    int signal_ = 0;
};

} // namespace client
