#pragma once

#include "tests/support/LoopbackClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <regex>
#include <string>

namespace test {

// One plain HTTP answer as a test reads it.
struct HttpAnswer {
    // The status code ("200"), of HTTP/1.0 or 1.1; "none" when there is no status line.
    std::string status;
    // Up to the blank line, without it.
    std::string head;
    std::string body;
};

inline std::string HttpGetRequest(const std::string& target,
                                  const std::string& host = "127.0.0.1") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// Whether text holds one whole answer: its head and as many bytes as it
// announced, a protocol switch's head, or everything until the server closed
// (ended) when it announced no length. The server may keep the connection
// for the next request, so the length is what tells.
inline bool HttpAnswerComplete(const std::string& text, bool ended) {
    std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return ended;
    if (text.starts_with("HTTP/1.1 101"))
        return true;
    std::string head = text.substr(0, end);
    std::smatch length;
    if (!std::regex_search(head, length, std::regex("content-length: (\\d+)", std::regex::icase)))
        return ended;
    return text.size() >= end + 4 + std::stoul(length[1]);
}

inline HttpAnswer ParseHttpAnswer(const std::string& text) {
    HttpAnswer answer;
    bool hasStatus =
        (text.starts_with("HTTP/1.0 ") || text.starts_with("HTTP/1.1 ")) && text.size() >= 12;
    answer.status = hasStatus ? text.substr(9, 3) : "none";
    std::size_t end = text.find("\r\n\r\n");
    answer.head = text.substr(0, end);
    if (end == std::string::npos)
        return answer;
    answer.body = text.substr(end + 4);
    std::smatch length;
    if (std::regex_search(answer.head, length,
                          std::regex("content-length: (\\d+)", std::regex::icase)))
        answer.body.resize(std::min<std::size_t>(answer.body.size(), std::stoul(length[1])));
    return answer;
}

// A request on a connection of its own. Poll() never waits, for a server on
// the test's own loop; Wait() blocks, for a server in another process.
class HttpExchange {
  public:
    HttpExchange(uint16_t port, const std::string& request) : client_(port) {
        client_.Send(request);
    }

    // Takes what has arrived; true once one whole answer is there.
    bool Poll() {
        client_.Poll();
        return HttpAnswerComplete(client_.Received(), client_.Ended());
    }
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!Poll()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (client_.Ended() || left.count() <= 0)
                return false;
            pollfd ready{client_.Handle(), POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left.count()));
        }
        return true;
    }

    const std::string& Received() const { return client_.Received(); }
    HttpAnswer Answer() const { return ParseHttpAnswer(client_.Received()); }

  private:
    LoopbackClient client_;
};

// GET target from a server in another process; none when no whole answer
// came within the limit.
inline std::optional<HttpAnswer> HttpGet(uint16_t port, const std::string& target,
                                         const std::string& host = "127.0.0.1") {
    HttpExchange exchange(port, HttpGetRequest(target, host));
    if (!exchange.Wait())
        return std::nullopt;
    return exchange.Answer();
}

} // namespace test
