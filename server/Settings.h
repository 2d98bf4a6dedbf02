#pragma once

#include "control/StartSettings.h"

#include <functional>

namespace server {

// Everything a Start reads, from one source, once.
using Settings = control::StartSettings;
using SettingsSource = std::function<Settings()>;

// set.ini as the settings file's place gives it.
Settings SettingsFromFile();

} // namespace server
