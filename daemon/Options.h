#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace serverd {

struct Options {
    enum class Action { Run, Help, Version, Invalid };
    Action action = Action::Run;
    // Each overrides set.ini for this run when given.
    std::optional<int32_t> port;
    std::optional<std::size_t> maxQueued;
    bool noFloodLimit = false;
    // Why the arguments were refused.
    std::string error;
};

// The arguments after the program name.
Options ParseArguments(std::span<const char* const> arguments);

std::string UsageText();
std::string VersionText();

} // namespace serverd
