#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lws;

namespace web {

inline constexpr std::string_view kHistoryPath = "/history";
inline constexpr std::size_t kHistoryPage = 100;
inline constexpr std::size_t kHistoryPageLimit = 500;
// The page's own message on its WebSocket (never a chat connection's): the
// last texts before the socket was listed, sent before anything else.
inline constexpr std::string_view kHistoryTag = "#H";
// What that message may hold; older texts are left to GET /history.
inline constexpr std::size_t kHistoryMessageBytes = 1u << 20;

// One stored chat text as the page gets it.
struct HistoryText {
    int64_t id = 0;
    // Milliseconds since the Unix epoch, when the server received it.
    int64_t time = 0;
    // Tag included, every byte.
    std::string message;
};

// The newest limit texts with an id below before (the newest of all without
// it), oldest first. Empty function: the server keeps no history.
using HistorySource =
    std::function<std::vector<HistoryText>(std::optional<int64_t> before, std::size_t limit)>;

// A source that answers later (a read over the network) gives its answer
// here, once, on the loop's thread: the texts, or nothing when it cannot read
// them now (503).
using HistoryAnswer = std::function<void(std::optional<std::vector<HistoryText>> texts)>;
using HistoryRequest =
    std::function<void(std::optional<int64_t> before, std::size_t limit, HistoryAnswer answer)>;

class HistoryWaits;

// GET /history?before=ID&limit=N: a JSON array, oldest first, of
//   {"id": 17, "time": 1797372900000, "tag": "#M", "body": "QWxwaGE6IGhp"}
// body is the bytes after the tag in base64, so that the page decodes them
// with the same rule as a live text and can compare them byte for byte.
// limit is 1 to 500, 100 when not given; anything else malformed is 400,
// and a server without history answers 404. With later set, the answer is
// written when it comes (HistoryWaits), and the loop goes on meanwhile.
int ServeHistory(lws* wsi, const HistorySource& source, const HistoryRequest& later,
                 HistoryWaits& waits);

// The answer's body.
std::string HistoryJson(const std::vector<HistoryText>& texts);

// N of a WebSocket's /chat?history=N (1 to 500), 0 when not asked for or
// malformed: the page asks, so that no other client gets a message it does
// not know.
std::size_t HistoryWanted(lws* wsi);

// "#H" and {"more": true, "before": 17, "texts": [...]}, texts as in
// HistoryJson: the newest limit texts (fewer when they would pass
// kHistoryMessageBytes), whether earlier ones are left, and the id that
// GET /history takes as before for them. Sent on a browser's WebSocket before it is
// listed, so that what was relayed before is in it and what is relayed after
// follows it: the page needs no comparing at the seam.
std::string HistoryMessage(const HistorySource& source, std::size_t limit);
// The same of texts already read: up to limit + 1, more when past limit.
std::string HistoryMessage(const std::vector<HistoryText>& texts, std::size_t limit);

} // namespace web
