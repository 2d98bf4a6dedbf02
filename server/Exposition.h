#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace server {

// Prometheus' text exposition format, version 0.0.4: each family's HELP and
// TYPE lines, then its samples. Label values are escaped; names are the
// caller's constants.
class Exposition {
  public:
    using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    void Family(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, Labels labels, uint64_t value);
    void Sample(std::string_view name, Labels labels, double value);
    // A family of one sample without labels.
    void Single(std::string_view name, std::string_view type, std::string_view help,
                uint64_t value);

    const std::string& Text() const { return text_; }

  private:
    void Head(std::string_view name, Labels labels);

    std::string text_;
};

} // namespace server
