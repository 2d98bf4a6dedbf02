/*
 * Turns the [History] settings into a history store and into the path of the ban file, reading the
 * settings file anew on each call.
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

namespace server {

std::string BanFileFromSettingsFile() {
    control::HistorySettings file = control::ReadHistory(control::SettingsFilePath());
    if (file.on || file.file.empty())
        return file.file;
    // The slash stays with the folder: "/data/history.db" gives "/data/bans.db", and a bare
    // "history.db" gives "bans.db".
    std::size_t slash = file.file.rfind('/');
    return (slash == std::string::npos ? std::string() : file.file.substr(0, slash + 1)) +
           "bans.db";
}

} // namespace server
