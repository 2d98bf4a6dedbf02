#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace control {

inline constexpr int32_t kDefaultPort = protocol::kDefaultPort;

// Directory of the running executable + "set.ini", built anew at each call.
std::string SettingsFilePath();

// Never fails and never creates the file: every problem gives kDefaultPort.
int32_t ReadPort(const std::string& path);
// The web page's port from [Web] Port, with the same number rules; none
// (the page is off) when the key is missing or not a number.
std::optional<int32_t> ReadWebPort(const std::string& path);
// Throws files::EIniFileException when the file cannot be written.
void WritePort(const std::string& path, int32_t port);

} // namespace control
