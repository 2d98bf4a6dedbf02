/*
 * Converts between millisecond timestamps and text. Parsing tries a span before now first, then a
 * fixed-width date with optional time and zone; digits go through one strict integer reader, and a
 * part that does not fit ends the parse with no value. What is left after the time decides the
 * clock: nothing means local time, anything else must be a zone offset. Formatting drops the
 * milliseconds and prints either UTC or local time.
 */
#include "history/TimeText.h"

#include <charconv>
#include <chrono>
#include <ctime>

namespace history {

namespace {

// from_chars stops at the first character it cannot use, so stop must equal end: "12" passes, "1x"
// and an empty text fail.
bool Number(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

// "-1h" and the like.
std::optional<int64_t> Relative(std::string_view text, int64_t now) {
    if (text.size() < 3 || text[0] != '-')
        return std::nullopt;
    int64_t unit = 0;
    switch (text.back()) {
    case 's':
        unit = 1000;
        break;
    case 'm':
        unit = 60 * 1000;
        break;
    case 'h':
        unit = 60 * 60 * 1000;
        break;
    case 'd':
        unit = 24 * 60 * 60 * 1000;
        break;
    default:
        return std::nullopt;
    }
    int count = 0;
    // "--5m" leaves "-5" here, which Number reads, so the sign is tested too; otherwise the result
    // would lie after now.
    if (!Number(text.substr(1, text.size() - 2), count) || count < 0)
        return std::nullopt;
    // The 64-bit unit makes the product 64-bit: "-30d" is 2592000000 ms, more than an int holds.
    return now - count * unit;
}

// "+01:00", "-0500", "+01", "Z": seconds east of UTC.
std::optional<int> ZoneOffset(std::string_view zone) {
    if (zone == "Z")
        return 0;
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-'))
        return std::nullopt;
    int sign = zone[0] == '-' ? -1 : 1;
    std::string_view digits = zone.substr(1);
    int hours = 0;
    int minutes = 0;
    if (!Number(digits.substr(0, 2), hours))
        return std::nullopt;
    digits.remove_prefix(2);
    if (digits.starts_with(':'))
        digits.remove_prefix(1);
    // Minutes are either absent or two digits: "+0530" leaves "30" here and gives 5 * 3600 + 30 *
    // 60 = 19800.
    if (!digits.empty() && (digits.size() != 2 || !Number(digits, minutes)))
        return std::nullopt;
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

bool Field(std::string_view text, std::size_t at, std::size_t size, int& value) {
    return text.size() >= at + size && Number(text.substr(at, size), value);
}

} // namespace

int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string FileTimeStamp(int64_t milliseconds) {
    std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
    return text;
}

std::string LocalTimeText(int64_t milliseconds) {
    std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::optional<int64_t> ParseTime(std::string_view text, int64_t now) {
    if (auto relative = Relative(text, now))
        return relative;
    // YYYY-MM-DD
    std::tm parts{};
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !Field(text, 0, 4, parts.tm_year) ||
        !Field(text, 5, 2, parts.tm_mon) || !Field(text, 8, 2, parts.tm_mday))
        return std::nullopt;
    std::string_view rest = text.substr(10);
    if (!rest.empty()) {
        // [T ]HH:MM[:SS]
        if ((rest[0] != 'T' && rest[0] != ' ') || rest.size() < 6 || rest[3] != ':' ||
            !Field(rest, 1, 2, parts.tm_hour) || !Field(rest, 4, 2, parts.tm_min))
            return std::nullopt;
        // Drops "T23:15", so rest holds the seconds and the zone, if given.
        rest.remove_prefix(6);
        if (rest.starts_with(':')) {
            if (!Field(rest, 1, 2, parts.tm_sec))
                return std::nullopt;
            rest.remove_prefix(3);
        }
    }
    // A second of 60 is let through for leap seconds. This runs while year and month are still as
    // written.
    if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
        return std::nullopt;
    // tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    std::time_t seconds = 0;
    if (rest.empty()) {
        // Lets mktime find out whether daylight saving time applies on that date.
        parts.tm_isdst = -1;
        seconds = std::mktime(&parts);
    } else {
        std::optional<int> offset = ZoneOffset(rest);
        if (!offset)
            return std::nullopt;
        // timegm reads the fields as UTC, so the offset east is taken off: 23:15 at +01:00 gives
        // 22:15 UTC.
        seconds = timegm(&parts) - *offset;
    }
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(seconds) * 1000;
}

} // namespace history
