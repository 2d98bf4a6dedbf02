#include "server/Settings.h"

#include "control/LimitSettings.h"
#include "control/Settings.h"

namespace server {

Settings SettingsFromFile() {
    std::string path = control::SettingsFilePath();
    Settings settings;
    settings.port = control::ReadPort(path);
    settings.webPort = control::ReadWebPort(path);
    settings.limits = control::ReadLimits(path);
    settings.cluster = control::ReadClusterUrl(path);
    return settings;
}

} // namespace server
