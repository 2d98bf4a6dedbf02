/*
 * Words a failure for the operator: a ready-made text wins, otherwise the code goes into the
 * asynchronous or the failed-call wording.
 */
#include "net/SocketError.h"

#include <cstring>

namespace net {

std::string SocketError::Text() const {
    if (!text.empty())
        return text;
    return asynchronous ? AsyncSocketErrorText(code) : SocketErrorText(code, api.c_str());
}

std::string SocketErrorText(int error, const char* api) {
    return "Windows socket error: " + std::string(std::strerror(error)) + " (" +
           std::to_string(error) + "), on API '" + api + "'";
}

std::string AsyncSocketErrorText(int error) {
    return "Asynchronous socket error " + std::to_string(error);
}

} // namespace net
