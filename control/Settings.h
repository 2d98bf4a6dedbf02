#pragma once

#include <cstdint>
#include <string>

namespace control {

inline constexpr int32_t kDefaultPort = 1077;

// Directory of the running executable + "set.ini", built anew at each call.
std::string SettingsFilePath();

// Never fails and never creates the file: every problem gives kDefaultPort.
int32_t ReadPort(const std::string& path);
// Throws platform::EIniFileException when the file cannot be written.
void WritePort(const std::string& path, int32_t port);

} // namespace control
