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

} // namespace web
