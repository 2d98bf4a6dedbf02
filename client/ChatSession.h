#pragma once

#include "client/Display.h"
#include "client/Framing.h"

#include <string>
#include <string_view>

namespace client {

// How a session ended.
enum class SessionEnd {
    InputClosed,  // end of the typed input: the connection was closed by us
    ServerClosed, // the server closed the connection
    Failed,       // a read or write failed; `Error()` says why
};

// The chat over one connected socket: one poll() loop over the typed input
// and the socket, on the calling thread. SIGPIPE must be ignored, so that a
// closed connection or output ends the session instead of the process.
class ChatSession {
  public:
    // Takes ownership of `socket`, which must be a connected blocking socket.
    ChatSession(int socket, std::string name, int input, int output);
    ~ChatSession();
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    SessionEnd Run();
    const std::string& Error() const { return error_; }

  private:
    bool ReadServer(SessionEnd& end);
    bool ReadInput(bool& inputEnded);
    bool Send(std::string_view message);
    bool Print(std::string_view text);
    bool Fail(std::string what);
    void CloseGently();

    int socket_;
    std::string name_;
    int input_;
    int output_;
    std::string typed_; // input after the last line break
    MessageSplitter splitter_;
    Display display_;
    std::string error_;
};

} // namespace client
