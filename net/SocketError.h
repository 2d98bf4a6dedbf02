#pragma once

#include <stdexcept>
#include <string>

namespace net {

// A socket failure; what() is the text the operator sees.
class ESocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "Windows socket error: <strerror> (<errno>), on API '<api>'"
std::string SocketErrorText(int error, const char* api);
// "Asynchronous socket error <errno>"
std::string AsyncSocketErrorText(int error);

} // namespace net
