#pragma once

#include "control/StartSettings.h"
#include "daemon/Options.h"

#include <functional>
#include <string>

namespace serverd {

// set.ini as this run uses it, read once: the options laid over its entries.
// Each entry that could not be used as written goes to `report` as one
// line, unless an option replaces it.
control::StartSettings SettingsFor(const Options& options,
                                   const std::function<void(const std::string&)>& report);

} // namespace serverd
