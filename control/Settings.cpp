#include "control/Settings.h"

#include "control/PortText.h"
#include "files/IniFile.h"

#include <unistd.h>

namespace control {
namespace {

constexpr std::string_view kSection = "Set";
constexpr std::string_view kKey = "Port";
constexpr std::string_view kWebSection = "Web";

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::string SettingsFilePath() {
    std::string executable = ExecutablePath();
    std::size_t slash = executable.rfind('/');
    // Without the executable's place there is no settings file: reading gives
    // the default and writing fails.
    if (slash == std::string::npos)
        return {};
    return executable.substr(0, slash + 1) + "set.ini";
}

int32_t ReadPort(const std::string& path) {
    std::string text = files::TIniFile(path).ReadString(kSection, kKey, "");
    return PortTextToInt(text).value_or(kDefaultPort);
}

std::optional<int32_t> ReadWebPort(const std::string& path) {
    return PortTextToInt(files::TIniFile(path).ReadString(kWebSection, kKey, ""));
}

void WritePort(const std::string& path, int32_t port) {
    files::TIniFile(path).WriteString(kSection, kKey, std::to_string(port));
}

} // namespace control
