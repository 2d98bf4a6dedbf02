/*
 * Decides where the settings and history files lie, and reads or writes single entries of set.ini,
 * with a new files::TIniFile for each call. The choice of a path works on a SettingsPlaces alone,
 * which PlacesOfThisProcess fills from /proc/self/exe and the environment. An empty path means
 * that no place is known, and ReadHistory then turns the history off.
 */
#include "control/Settings.h"

#include "control/PortText.h"
#include "files/IniFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace control {
namespace {

constexpr std::string_view kSection = "Set";
constexpr std::string_view kKey = "Port";
constexpr std::string_view kClusterSection = "Cluster";
constexpr std::string_view kClusterKey = "Url";
constexpr const char* kFileName = "set.ini";
constexpr std::string_view kWebSection = "Web";
constexpr std::string_view kHistorySection = "History";
constexpr const char* kHistoryFileName = "history.sqlite";

// readlink neither ends the text with a zero nor reports that it cut it. A result that fills the
// buffer may be cut, so the buffer doubles until the result is shorter: a path of 256 bytes is
// read again with 512. Empty when the link cannot be read.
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

// "/usr/bin/" becomes "/usr/bin", so that directories compare equal either way; the root "/"
// stays.
std::string WithoutFinalSlash(const std::string& path) {
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// $XDG_CONFIG_HOME counts only when absolute, as the XDG rules say.
std::string UserConfigDirectory(const SettingsPlaces& places) {
    if (places.configHome.starts_with('/'))
        return WithoutFinalSlash(places.configHome);
    if (places.home.starts_with('/'))
        return WithoutFinalSlash(places.home) + "/.config";
    return {};
}

// An unset variable reads as empty; a std::string must not be built from the null that getenv
// returns for it.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string UserDataDirectory(const SettingsPlaces& places) {
    if (places.dataHome.starts_with('/'))
        return WithoutFinalSlash(places.dataHome);
    if (places.home.starts_with('/'))
        return WithoutFinalSlash(places.home) + "/.local/share";
    return {};
}

// A count in set.ini: digits only, within limit; otherwise the default.
std::optional<long long> ReadCount(const files::TIniFile& file, std::string_view key,
                                   long long limit) {
    std::string text = file.ReadString(kHistorySection, key, "");
    // Digits only and at most 12 of them, so stoll can neither throw nor overflow.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    long long value = std::stoll(text);
    // A count over the limit is refused, not lowered to it: with a limit of 1000000, 1000001
    // leaves the caller's default.
    return value <= limit ? std::optional(value) : std::nullopt;
}

SettingsPlaces PlacesOfThisProcess() {
    std::string executable = ExecutablePath();
    std::size_t slash = executable.rfind('/');
    SettingsPlaces places;
    // The slash is kept, so that a file name can be appended: "/opt/chat/server" gives
    // "/opt/chat/". When the link could not be read the directory stays empty, which the path
    // functions take as unknown.
    if (slash != std::string::npos)
        places.executableDirectory = executable.substr(0, slash + 1);
    places.installedDirectory = PARLAN_INSTALL_BINDIR;
    places.configHome = Environment("XDG_CONFIG_HOME");
    places.home = Environment("HOME");
    places.dataHome = Environment("XDG_DATA_HOME");
    return places;
}

// mkdir -p for the directories above path; private, as ~/.config is.
void CreateDirectoriesAbove(const std::string& path) {
    // The search starts behind the root's slash. For "/home/u/.config/x/set.ini" it makes /home,
    // /home/u, /home/u/.config and /home/u/.config/x in turn, never the last part, which is the
    // file. Directories that exist answer EEXIST and are passed over.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string directory = path.substr(0, slash);
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
            throw files::EIniFileException("Unable to create directory " + directory + ": " +
                                           std::strerror(errno));
    }
}

} // namespace

std::string SettingsFilePathFor(const SettingsPlaces& places) {
    // Without the executable's place there is no settings file: reading gives
    // the default and writing fails.
    if (places.executableDirectory.empty())
        return {};
    std::string beside = places.executableDirectory + kFileName;
    struct stat info {};
    // lstat does not follow links, so a symbolic link of that name counts even when its target is
    // missing.
    if (::lstat(beside.c_str(), &info) == 0)
        return beside;
    // executableDirectory ends in a slash and installedDirectory need not, so both are compared
    // without it.
    if (WithoutFinalSlash(places.executableDirectory) !=
        WithoutFinalSlash(places.installedDirectory))
        return beside;
    std::string config = UserConfigDirectory(places);
    // With neither XDG_CONFIG_HOME nor HOME absolute, the place beside the executable is all that
    // is left.
    return config.empty() ? beside : config + "/parlan-server/" + kFileName;
}

std::string SettingsFilePath() {
    return SettingsFilePathFor(PlacesOfThisProcess());
}

// An installed program's folder is not the user's to write in.
std::string HistoryFilePathFor(const SettingsPlaces& places) {
    if (places.executableDirectory.empty())
        return {};
    // Only the directory decides here: unlike set.ini, a history file already beside an installed
    // executable is not looked for.
    if (WithoutFinalSlash(places.executableDirectory) ==
        WithoutFinalSlash(places.installedDirectory)) {
        std::string data = UserDataDirectory(places);
        if (!data.empty())
            return data + "/parlan-server/" + kHistoryFileName;
    }
    return places.executableDirectory + kHistoryFileName;
}

HistorySettings ReadHistory(const std::string& path) {
    files::TIniFile file(path);
    HistorySettings settings;
    std::string name = file.ReadString(kHistorySection, "File", "");
    // A relative File is taken from the folder of the settings file at path, but the default
    // depends on this process's places and not on path.
    settings.file =
        name.empty() ? HistoryFilePathFor(PlacesOfThisProcess()) : BesideSettingsFile(path, name);
    if (auto keep = ReadCount(file, "Keep", 1000000000))
        settings.keep = static_cast<std::size_t>(*keep);
    if (auto days = ReadCount(file, "Days", 1000000))
        settings.days = static_cast<int>(*days);
    // Keep=0 turns the history off, and so does having no file to keep it in; Days plays no part.
    settings.on = settings.keep > 0 && !settings.file.empty();
    return settings;
}

int32_t ReadPort(const std::string& path) {
    std::string text = files::TIniFile(path).ReadString(kSection, kKey, "");
    // Only text that is no number gives the default; 0, negative numbers and those over 65535 are
    // returned as read.
    return PortTextToInt(text).value_or(kDefaultPort);
}

std::optional<int32_t> ReadWebPort(const std::string& path) {
    return PortTextToInt(files::TIniFile(path).ReadString(kWebSection, kKey, ""));
}

void WritePort(const std::string& path, int32_t port) {
    // Directories are made for an absolute path only; a relative or empty one goes straight to the
    // write.
    if (path.starts_with('/'))
        CreateDirectoriesAbove(path);
    files::TIniFile(path).WriteString(kSection, kKey, std::to_string(port));
}

std::string BesideSettingsFile(const std::string& path, const std::string& name) {
    if (name.empty() || name.starts_with('/') || path.rfind('/') == std::string::npos)
        return name;
    // "/etc/chat/set.ini" and "old.sqlite" give "/etc/chat/old.sqlite". When path holds no slash,
    // the name is returned unchanged above and so counts from the working directory.
    return path.substr(0, path.rfind('/') + 1) + name;
}

std::string ReadClusterUrl(const std::string& path) {
    return files::TIniFile(path).ReadString(kClusterSection, kClusterKey, "");
}

} // namespace control
