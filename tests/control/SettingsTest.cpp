/*
 * Tests reading and writing the port, the web port and the history section, and the choice of
 * folder for the settings and history files. Most tests write an INI text into a temporary folder,
 * call one reader or writer and compare the result or the exact bytes. The location tests fill a
 * SettingsPlaces by hand, so the outcome does not depend on the environment of the machine running
 * them. Reading falls back to defaults without touching the disk, while writing creates what is
 * needed or throws.
 */
#include "control/Settings.h"
#include "control/PortText.h"
#include "files/IniFile.h"

#include "tests/control/PortCases.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace test {
namespace {

using control::PortTextToInt;
using control::ReadPort;
using control::WritePort;
namespace fs = std::filesystem;

// Runs each row through both paths, since they may differ: the conversion reports nullopt where
// the reader gives the default or, after trimming, a usable number.
TEST(PortTextTest, ConversionAndReaderAgree) {
    TempDir dir;
    std::string path = dir.File("set.ini");
    for (const PortCase& c : kPortCases) {
        SCOPED_TRACE("text [" + c.text + "]");
        EXPECT_EQ(PortTextToInt(c.text), c.converted);
        // The text goes in raw. For the row "2000\n" this only adds an empty line after the entry,
        // so the reader still finds 2000.
        WriteFile(path, "[Set]\nPort=" + c.text + "\n");
        EXPECT_EQ(ReadPort(path), c.read);
    }
}

TEST(SettingsTest, MissingOrIncompleteFileReadsTheDefaultAndCreatesNothing) {
    TempDir dir;
    std::string path = dir.File("set.ini");
    EXPECT_EQ(ReadPort(path), kDefault);
    EXPECT_FALSE(fs::exists(path));
    // Here the folder is missing as well as the file, and an empty path is tried next; neither may
    // throw.
    EXPECT_EQ(ReadPort(dir.File("missing/set.ini")), kDefault);
    EXPECT_EQ(ReadPort(""), kDefault);
    for (std::string content : {"[Other]\nPort=2000\n", "[Set]\nHost=2000\n", "[Set]\nPort=\n"}) {
        WriteFile(path, content);
        EXPECT_EQ(ReadPort(path), kDefault) << content;
    }
}

TEST(SettingsTest, WrittenPortIsDecimalAndReadsBack) {
    TempDir dir;
    std::string path = dir.File("set.ini");
    // The last value is 65616. It must come back whole and not cut to its low 16 bits, which would
    // be 80.
    for (int32_t port : {2000, 1, -5, INT32_MAX, INT32_MIN, 65536 + 80}) {
        // Without this the write would edit the file of the previous round instead of creating
        // one, and the exact comparison below is meant for a fresh file.
        fs::remove(path);
        WritePort(path, port);
        EXPECT_EQ(ReadFile(path), "[Set]\nPort=" + std::to_string(port) + "\n");
        EXPECT_EQ(ReadPort(path), port);
    }
}

TEST(SettingsTest, WritingKeepsTheRestOfAHandWrittenFile) {
    TempDir dir;
    std::string path = dir.File("set.ini");
    // Mixes a comment, CRLF line ends, other letter case, blanks around the equals sign and a hex
    // value, so each of them is covered by the one rewrite.
    WriteFile(path, "; by hand\r\n[set]\r\nPORT = $7D0\r\nName=x\r\n");
    EXPECT_EQ(ReadPort(path), 2000);
    WritePort(path, 3000);
    // Only the value changes, and it turns from hex to decimal. The line ends, the comment and the
    // spelling of the names survive.
    EXPECT_EQ(ReadFile(path), "; by hand\r\n[set]\r\nPORT = 3000\r\nName=x\r\n");
}

// Unlike ReadPort there is no default to fall back on: a missing, empty or unreadable number gives
// nullopt. Zero and -1 are numbers and come back unchanged, so a caller has to judge the range
// itself.
TEST(SettingsTest, WebPortFollowsTheSameNumberRulesAndIsOffWithoutOne) {
    TempDir dir;
    std::string path = dir.File("set.ini");
    EXPECT_EQ(control::ReadWebPort(path), std::nullopt);
    const std::pair<std::string, std::optional<int32_t>> cases[] = {
        {"[Set]\nPort=2000\n", std::nullopt},
        {"[Web]\nHost=8080\n", std::nullopt},
        {"[Web]\nPort=\n", std::nullopt},
        {"[Web]\nPort=abc\n", std::nullopt},
        {"[Web]\nPort=8080\n", 8080},
        {"[web]\nport = \"$1F90\"\n", 8080},
        {"[Web]\nPort=0\n", 0},
        {"[Web]\nPort=-1\n", -1},
        {"[Set]\nPort=2000\n[Web]\nPort=0x1F90\n", 8080},
    };
    for (const auto& [content, expected] : cases) {
        WriteFile(path, content);
        EXPECT_EQ(control::ReadWebPort(path), expected) << content;
    }
}

TEST(SettingsTest, FailedWriteThrows) {
    TempDir dir;
    // A regular file takes the place of the folder that the first path needs, so no folder can be
    // created there.
    WriteFile(dir.File("file"), "");
    EXPECT_THROW(WritePort(dir.File("file/set.ini"), 2000), files::EIniFileException);
    EXPECT_THROW(WritePort("", 2000), files::EIniFileException);
}

// The per-user file of an installed program lives in folders that may not
// exist yet; reading leaves them alone, writing makes them, private.
TEST(SettingsTest, WritingCreatesTheConfigFolders) {
    TempDir dir;
    std::string path = dir.File("home/.config/parlan-server/set.ini");
    EXPECT_EQ(ReadPort(path), kDefault);
    // Checks the topmost missing folder, which shows that reading created none of the levels below
    // it either.
    EXPECT_FALSE(fs::exists(dir.File("home")));

    WritePort(path, 2000);

    EXPECT_EQ(ReadFile(path), "[Set]\nPort=2000\n");
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("home/.config").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: everything for the
    // owner, nothing for the group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

struct PlaceCase {
    const char* name;
    bool installed;          // the executable sits in the installed folder
    const char* besideEntry; // "" none, "file", or "link" (dangling)
    std::string configHome;  // "<tmp>" is replaced by the test's folder
    std::string home;
    std::string expected; // relative to the test's folder
};

// The rows spell out an order. A program outside the installed folder uses its own directory, and
// so does an installed one with an entry beside it. Otherwise an absolute XDG_CONFIG_HOME wins,
// then .config under HOME, and with neither the executable's directory again.
const PlaceCase kPlaceCases[] = {
    {"unpacked build, no file", false, "", "<tmp>/xdg", "<tmp>/home", "bin/set.ini"},
    {"installed, file beside wins", true, "file", "<tmp>/xdg", "<tmp>/home", "bin/set.ini"},
    {"installed, dangling link beside wins", true, "link", "", "<tmp>/home", "bin/set.ini"},
    {"installed, XDG_CONFIG_HOME", true, "", "<tmp>/xdg/", "<tmp>/home",
     "xdg/parlan-server/set.ini"},
    {"installed, relative XDG_CONFIG_HOME ignored", true, "", "xdg", "<tmp>/home",
     "home/.config/parlan-server/set.ini"},
    {"installed, HOME only", true, "", "", "<tmp>/home", "home/.config/parlan-server/set.ini"},
    {"installed, neither", true, "", "", "", "bin/set.ini"},
};

TEST(SettingsTest, PlaceOfTheFile) {
    for (const PlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string tmp = dir.Path().string();
        // Only bin is created, because the entry beside the executable goes there. The xdg and
        // home folders do not exist, so a place must be chosen without requiring its folder.
        fs::create_directory(dir.File("bin"));
        if (std::string_view(c.besideEntry) == "file")
            WriteFile(dir.File("bin/set.ini"), "");
        // The target is never created, so a check that follows the link would find nothing. The
        // link itself still has to count as a file beside the executable.
        if (std::string_view(c.besideEntry) == "link")
            fs::create_symlink(dir.File("nowhere.ini"), dir.File("bin/set.ini"));
        // Replaces only a leading "<tmp>", five characters long. The relative "xdg" and the empty
        // texts pass through unchanged.
        auto expand = [&](std::string text) {
            if (text.starts_with("<tmp>"))
                text.replace(0, 5, tmp);
            return text;
        };
        control::SettingsPlaces places;
        // Ends in a slash while installedDirectory does not; the two must still be seen as the
        // same folder.
        places.executableDirectory = tmp + "/bin/";
        places.installedDirectory = c.installed ? tmp + "/bin" : "/usr/bin";
        places.configHome = expand(c.configHome);
        places.home = expand(c.home);

        EXPECT_EQ(control::SettingsFilePathFor(places), tmp + "/" + c.expected);
    }
    EXPECT_EQ(control::SettingsFilePathFor({}), "");
}

TEST(SettingsTest, FileLiesBesideTheExecutable) {
    std::string path = control::SettingsFilePath();
    ASSERT_TRUE(path.ends_with("/set.ini")) << path;
    fs::path directory = fs::path(path).parent_path();
    // Compares the directories themselves and not their spelling, so a symbolic link in either
    // path does no harm.
    EXPECT_TRUE(fs::equivalent(directory, PARLAN_TEST_BINARY_DIR)) << path;
}

// Same idea as for set.ini, but with the data folder: an absolute XDG_DATA_HOME first, then
// .local/share under HOME. These paths are only compared as text, so none of them is created.
TEST(SettingsTest, PlaceOfTheHistory) {
    struct Case {
        const char* name;
        bool installed;
        const char* dataHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"unpacked build", false, "/xdg", "/home/u", "/opt/parlan/bin/history.sqlite"},
        {"installed, XDG_DATA_HOME", true, "/xdg/", "/home/u", "/xdg/parlan-server/history.sqlite"},
        {"installed, relative XDG_DATA_HOME ignored", true, "xdg", "/home/u",
         "/home/u/.local/share/parlan-server/history.sqlite"},
        {"installed, neither", true, "", "", "/opt/parlan/bin/history.sqlite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::SettingsPlaces places;
        places.executableDirectory = "/opt/parlan/bin/";
        places.installedDirectory = c.installed ? "/opt/parlan/bin" : "/usr/bin";
        places.dataHome = c.dataHome;
        places.home = c.home;
        EXPECT_EQ(control::HistoryFilePathFor(places), c.expected);
    }
    EXPECT_EQ(control::HistoryFilePathFor({}), "");
}

// Zero means different things for the two numbers: Keep=0 switches the history off, while Days=0
// leaves it on without an age limit. A negative Days is no such zero; -3 gives the default 30.
TEST(SettingsTest, HistorySectionWithItsDefaultsAndBadValues) {
    struct Case {
        const char* name;
        const char* ini;
        bool on;
        const char* file; // relative to the folder of set.ini; "" for the default
        std::size_t keep;
        int days;
    } cases[] = {
        {"no section", "", true, "", 10000, 30},
        {"all given", "[History]\nFile=chat.db\nKeep=500\nDays=7\n", true, "chat.db", 500, 7},
        {"absolute file", "[History]\nFile=/srv/chat.db\n", true, "/srv/chat.db", 10000, 30},
        {"Keep=0 is off", "[History]\nKeep=0\n", false, "", 0, 30},
        {"Days=0 is no age limit", "[History]\nDays=0\n", true, "", 10000, 0},
        {"not numbers", "[History]\nKeep=many\nDays=-3\n", true, "", 10000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir.File("set.ini"), c.ini);
        control::HistorySettings settings = control::ReadHistory(dir.File("set.ini"));
        EXPECT_EQ(settings.on, c.on);
        EXPECT_EQ(settings.keep, c.keep);
        EXPECT_EQ(settings.days, c.days);
        std::string file = c.file;
        // The default location depends on where the test program runs, so only its ending is
        // checked. A given relative name is taken from the folder of set.ini, and an absolute one
        // stays as it is.
        if (file.empty())
            EXPECT_TRUE(settings.file.ends_with("/history.sqlite")) << settings.file;
        else
            EXPECT_EQ(settings.file, file.starts_with('/') ? file : dir.File(file));
    }
}

} // namespace
} // namespace test
