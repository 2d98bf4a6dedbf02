#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace history {

// Milliseconds since the Unix epoch, UTC.
int64_t NowMilliseconds();

// "20261215T221500", UTC: for the name of a file moved aside.
std::string FileTimeStamp(int64_t milliseconds);

// "2026-12-15 23:15:00" in the local time zone.
std::string LocalTimeText(int64_t milliseconds);

// A time given on the command line, as milliseconds since the epoch:
//   2026-12-15T22:15:00Z, 2026-12-15T23:15:00+01:00   (ISO 8601, with zone)
//   2026-12-15T23:15:00, 2026-12-15 23:15, 2026-12-15 (local time)
//   -90s, -30m, -1h, -7d                               (that long before now)
// Seconds are optional; a 'T' or one space parts date and time. None when the
// text is none of these.
std::optional<int64_t> ParseTime(std::string_view text, int64_t now);

} // namespace history
