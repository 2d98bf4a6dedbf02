#pragma once

#include <stdexcept>
#include <string>

namespace net {

// Where a socket failure happened.
enum class Where { ChatListener, WebListener, MetricsListener, Connection };

// A socket failure as a value: the errno, the call that failed, where, and
// the peer's address when a connection failed. Text() is what the operator
// sees; the fronts never take the text apart.
struct SocketError {
    int code = 0;
    std::string api;
    Where where = Where::Connection;
    // "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6); empty when not known.
    std::string peer;
    // An error that the peer's socket reported by itself rather than a call.
    bool asynchronous = false;
    // A failure with no errno of its own; Text() is then this.
    std::string text;

    std::string Text() const;
    // Whether there is anything to report.
    bool Empty() const { return code == 0 && text.empty(); }

    static SocketError Call(int code, std::string api, Where where, std::string peer = {}) {
        SocketError error;
        error.code = code;
        error.api = std::move(api);
        error.where = where;
        error.peer = std::move(peer);
        return error;
    }
    static SocketError Async(int code, std::string peer) {
        SocketError error = Call(code, {}, Where::Connection, std::move(peer));
        error.asynchronous = true;
        return error;
    }
    static SocketError Message(std::string text, Where where = Where::Connection,
                               std::string peer = {}) {
        SocketError error = Call(0, {}, where, std::move(peer));
        error.text = std::move(text);
        return error;
    }
};

// A failure to open a listener; what() is the text the operator sees.
class ESocketError : public std::runtime_error {
  public:
    explicit ESocketError(SocketError error)
        : std::runtime_error(error.Text()), error_(std::move(error)) {}
    using std::runtime_error::runtime_error;

    const SocketError& Error() const { return error_; }

  private:
    SocketError error_;
};

// "Windows socket error: <strerror> (<errno>), on API '<api>'"
std::string SocketErrorText(int error, const char* api);
// "Asynchronous socket error <errno>"
std::string AsyncSocketErrorText(int error);

} // namespace net
