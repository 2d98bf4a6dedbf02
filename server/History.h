#pragma once

#include "history/Store.h"

#include <memory>

namespace server {

// The history that set.ini's [History] asks for, on by default; null when it
// is switched off (Keep=0) or has no place.
std::unique_ptr<history::Store> HistoryFromSettingsFile(history::Store::ErrorSink onError);

} // namespace server
