#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

// "--key value" and "-K value" pairs plus bare "--flag"s, checked against
// what the chosen subcommand accepts.
class ToolOptions {
  public:
    // Throws std::invalid_argument on an unknown or incomplete option.
    ToolOptions(const std::vector<std::string>& args, const std::set<std::string>& valued,
                const std::set<std::string>& flags);

    bool Has(const std::string& key) const { return values_.count(key) || flags_.count(key); }
    // Throws std::invalid_argument when the value is missing (and no fallback
    // is given) or not a number in [low, high].
    std::int64_t Integer(const std::string& key, std::int64_t low, std::int64_t high) const;
    std::int64_t Integer(const std::string& key, std::int64_t low, std::int64_t high,
                         std::int64_t fallback) const;
    double Seconds(const std::string& key, double fallback) const;
    // The value as given; empty when the option is not.
    std::string Text(const std::string& key) const {
        auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }

  private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

} // namespace bench
