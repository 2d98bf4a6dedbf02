/*
 * Builds the history store from the settings file. When history is off the result is null and the
 * error sink is dropped without being called.
 */
#include "server/History.h"

#include "control/Settings.h"

namespace server {

std::unique_ptr<history::Store> HistoryFromSettingsFile(history::Store::ErrorSink onError) {
    control::HistorySettings file = control::ReadHistory(control::SettingsFilePath());
    if (!file.on)
        return nullptr;
    history::Settings settings;
    settings.path = file.file;
    settings.keep = file.keep;
    settings.days = file.days;
    return std::make_unique<history::Store>(std::move(settings), std::move(onError));
}

} // namespace server
