#pragma once

#include "history/Store.h"

#include <memory>
#include <string>

namespace server {

// The history that set.ini's [History] asks for, on by default; null when it
// is switched off (Keep=0) or has no place.
std::unique_ptr<history::Store> HistoryFromSettingsFile(history::Store::ErrorSink onError);

// Where the window keeps its bans: in the history's file, a table of their
// own, or bans.db in the history's folder when the history is off; empty
// when there is no place.
std::string BanFileFromSettingsFile();

} // namespace server
