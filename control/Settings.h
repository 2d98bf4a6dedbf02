#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <string>

namespace control {

inline constexpr int32_t kDefaultPort = protocol::kDefaultPort;

// Directory of the running executable + "set.ini", built anew at each call.
std::string SettingsFilePath();

// Never fails and never creates the file: every problem gives kDefaultPort.
int32_t ReadPort(const std::string& path);
// Throws files::EIniFileException when the file cannot be written.
void WritePort(const std::string& path, int32_t port);

} // namespace control
