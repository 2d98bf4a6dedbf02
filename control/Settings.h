#pragma once

#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace control {

inline constexpr int32_t kDefaultPort = protocol::kDefaultPort;

// What the settings file's place depends on.
struct SettingsPlaces {
    // The running executable's directory, with its final '/'; empty when unknown.
    std::string executableDirectory;
    // Where the package installs the programs, "/usr/bin".
    std::string installedDirectory;
    // $XDG_CONFIG_HOME and $HOME.
    std::string configHome;
    std::string home;
    // $XDG_DATA_HOME, for the history of an installed program.
    std::string dataHome;
};

// set.ini beside the executable when anything of that name is there: the
// unpacked build keeps it there, and so may an administrator. Otherwise a
// program run from its installed place, where users cannot write, uses
// $XDG_CONFIG_HOME/parlan-server/set.ini (~/.config by default); anywhere
// else it is beside the executable again.
std::string SettingsFilePathFor(const SettingsPlaces& places);
// The same for this process, looked up anew at each call.
std::string SettingsFilePath();

// Never fails and never creates the file: every problem gives kDefaultPort.
int32_t ReadPort(const std::string& path);
// The web page's port from [Web] Port, with the same number rules; none
// (the page is off) when the key is missing or not a number.
std::optional<int32_t> ReadWebPort(const std::string& path);
// Creates missing directories above the file (for ~/.config/parlan-server).
// Throws files::EIniFileException when the file cannot be written.
void WritePort(const std::string& path, int32_t port);

// The chat history's file when set.ini names none: history.sqlite beside the
// executable, or for a program run from its installed place
// $XDG_DATA_HOME/parlan-server/history.sqlite (~/.local/share by default).
std::string HistoryFilePathFor(const SettingsPlaces& places);

// [History]: File (relative to set.ini's folder; the default above when
// empty), Keep (the newest texts kept, 10000 when unset; 0 turns the history
// off) and Days (30 when unset; 0 keeps texts of any age).
struct HistorySettings {
    bool on = true;
    std::string file;
    std::size_t keep = 10000;
    int days = 30;
};
HistorySettings ReadHistory(const std::string& path);

// A file named in the settings file at path: a relative name is taken from
// that file's folder, wherever the program runs; an empty one stays empty.
std::string BesideSettingsFile(const std::string& path, const std::string& name);

// [Cluster] Url: where the servers of a shared room meet; empty when unset.
std::string ReadClusterUrl(const std::string& path);

} // namespace control
