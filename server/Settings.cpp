/*
 * Reads the start settings from the settings file on each call.
 */
#include "server/Settings.h"

#include "control/Settings.h"

namespace server {

Settings SettingsFromFile() {
    return control::ReadStartSettings(control::SettingsFilePath());
}

} // namespace server
