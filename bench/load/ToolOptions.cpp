/*
 * Sorts a command line into bare flags and key/value pairs in the constructor, and turns stored
 * text into numbers when a getter asks for them. An unknown option therefore fails at
 * construction, while a malformed number is noticed at the Integer or Seconds call for its key.
 */
#include "bench/load/ToolOptions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace bench {

ToolOptions::ToolOptions(const std::vector<std::string>& args, const std::set<std::string>& valued,
                         const std::set<std::string>& flags) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& key = args[i];
        if (flags.count(key)) {
            flags_.insert(key);
            continue;
        }
        if (!valued.count(key))
            throw std::invalid_argument("unknown option " + key);
        if (i + 1 == args.size())
            throw std::invalid_argument(key + " needs a value");
        // The next argument is taken as it stands, even if it looks like an option, and ++i keeps
        // the loop from reading it as a key. A repeated key keeps its last value.
        values_[key] = args[++i];
    }
}

std::int64_t ToolOptions::Integer(const std::string& key, std::int64_t low,
                                  std::int64_t high) const {
    auto it = values_.find(key);
    if (it == values_.end())
        throw std::invalid_argument(key + " is required");
    const std::string& text = it->second;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" parses as 12 and is
    // turned away by the end check.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw std::invalid_argument(key + " wants a whole number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", not '" + text + "'");
    return value;
}

std::int64_t ToolOptions::Integer(const std::string& key, std::int64_t low, std::int64_t high,
                                  std::int64_t fallback) const {
    // The fallback is returned without a range check.
    return values_.count(key) ? Integer(key, low, high) : fallback;
}

double ToolOptions::Seconds(const std::string& key, double fallback) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return fallback;
    char* end = nullptr;
    double value = std::strtod(it->second.c_str(), &end);
    // An empty value leaves end at the start; strtod also accepts "inf" and "nan", hence isfinite.
    if (end == it->second.c_str() || *end != '\0' || !std::isfinite(value) || value < 0 ||
        value > 86400)
        throw std::invalid_argument(key + " wants seconds, not '" + it->second + "'");
    return value;
}

} // namespace bench
