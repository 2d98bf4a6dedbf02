/*
 * Checks the reading and writing of INI files against real files in a temporary directory. Tables
 * of cases fix which line a lookup finds and the exact bytes a write leaves. Further tests cover
 * permissions, ownership, links, failed writes, and things other than a small regular file at the
 * path. Tests of writing also list the directory, since a leftover temporary file would be a
 * failure even when the content is right.
 */
#include "files/IniFile.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

using files::EIniFileException;
using files::TIniFile;
namespace fs = std::filesystem;

// No case stores this value, so "not found" can be told from a key found with an empty value.
constexpr const char* kDefault = "<def>";

// gtest builds a new fixture for each test, so tests don't see each other's files. The loops
// inside a test share one directory and must clear path_ themselves.
class IniFileTest : public ::testing::Test {
  protected:
    // Without content the path is left as it is, which lets a test put a directory or a FIFO there
    // first.
    std::string Read(const std::optional<std::string>& content) {
        if (content)
            WriteFile(path_, *content);
        return TIniFile(path_).ReadString("Set", "Port", kDefault);
    }

    // Every name in the directory, so that a stray temporary file shows up.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.Path()))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay above path_, whose initializer calls it.
    TempDir dir_;
    std::string path_ = dir_.File("set.ini");
};

struct ReadCase {
    const char* name;
    std::optional<std::string> content; // nullopt: no file
    // kDefault where the lookup must find nothing, "" where the key is there without a value.
    std::string expected;
};

TEST_F(IniFileTest, ReadsTheFirstMatchingKeyOfTheFirstMatchingSection) {
    // Names match without regard to case. Blanks around names and values go, then one matching
    // pair of quotes, so ""2000"" gives "2000" still in quotes. The zero byte case passes its
    // length, 20, because a string built from the bare literal would end at the zero and lose the
    // Port line.
    const ReadCase cases[] = {
        {"no file", std::nullopt, kDefault},
        {"empty file", "", kDefault},
        {"no section", "[Other]\nPort=2000\n", kDefault},
        {"no key", "[Set]\nHost=h\n", kDefault},
        {"key before any section", "Port=2000\n[Set]\n", kDefault},
        {"key in a later section only", "[Set]\n[Other]\nPort=2000\n", kDefault},
        {"empty value", "[Set]\nPort=\n", ""},
        {"plain", "[Set]\nPort=2000\n", "2000"},
        {"other case", "[SET]\nport=2000\n", "2000"},
        {"blanks around names and value", "  [ Set ]  \n  Port \t=  2000 \t\n", "2000"},
        {"double quotes", "[Set]\nPort=\"2000\"\n", "2000"},
        {"single quotes", "[Set]\nPort='2000'\n", "2000"},
        {"blanks outside quotes", "[Set]\nPort =  \"2000\"  \n", "2000"},
        {"blanks inside quotes kept", "[Set]\nPort=\" 2000 \"\n", " 2000 "},
        {"unmatched quotes kept", "[Set]\nPort=\"2000'\n", "\"2000'"},
        {"lone quote kept", "[Set]\nPort=\"\n", "\""},
        {"only one pair removed", "[Set]\nPort=\"\"2000\"\"\n", "\"2000\""},
        {"equals sign in value", "[Set]\nPort=a=b\n", "a=b"},
        {"section after others", "[A]\nPort=1\n[Set]\nX=2\nPort=2000\n[B]\nPort=3\n", "2000"},
        {"comments never match", "[Set]\n;Port=1\n# Port=2\nPort=2000\n", "2000"},
        {"commented header never matches", ";[Set]\nPort=1\n[Set]\nPort=2000\n", "2000"},
        {"first duplicate key wins", "[Set]\nPort=2000\nPORT=3000\n", "2000"},
        {"first duplicate section wins", "[Set]\nPort=2000\n[set]\nPort=3000\n", "2000"},
        {"CRLF", "[Set]\r\nPort=2000\r\n", "2000"},
        {"no final line break", "[Set]\nPort=2000", "2000"},
        {"byte order mark", "\xEF\xBB\xBF[Set]\nPort=2000\n", "2000"},
        {"zero byte in another line", std::string("[Set]\nA=\0\nPort=2000\n", 20), "2000"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a case without a file would read the one the previous case left.
        fs::remove(path_);
        EXPECT_EQ(Read(c.content), c.expected);
    }
}

TEST_F(IniFileTest, ReadingNeverCreatesTheFile) {
    EXPECT_EQ(Read(std::nullopt), kDefault);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(IniFileTest, UnreadableFileReadsAsEmpty) {
    // Read(std::nullopt) writes nothing, so the lookup meets the directory itself, and further
    // down the FIFO.
    fs::create_directory(path_);
    EXPECT_EQ(Read(std::nullopt), kDefault);
    fs::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(Read(std::nullopt), kDefault); // and does not wait for a writer
}

struct WriteCase {
    const char* name;
    std::optional<std::string> before; // nullopt: no file
    // The whole file byte for byte, line endings and byte order mark included.
    std::string after;
};

TEST_F(IniFileTest, WritingChangesOnlyTheKeyLine) {
    // A replaced value loses its old quotes and the blanks after it, while the text up to the
    // value stays. A new key goes right after the section's last key, before any comments and
    // blank lines that follow, or right below the header when there is no key. In the lone CR case
    // the added break is CR LF: a bare LF would join the file's own CR into one line break and so
    // alter that line.
    const WriteCase cases[] = {
        {"no file", std::nullopt, "[Set]\nPort=2000\n"},
        {"empty file", "", "[Set]\nPort=2000\n"},
        {"replace", "[Set]\nPort=1077\n", "[Set]\nPort=2000\n"},
        {"replace keeps the key's spelling and blanks", "[SET]\n  port = \"1077\"  \n",
         "[SET]\n  port = 2000\n"},
        {"replace keeps every other line",
         "; settings\n[Other]\nPort=5\nName = x "
         "\n\n[Set]\nHost=h\nPort=1077\nUser=u\n\n[Tail]\nA=1",
         "; settings\n[Other]\nPort=5\nName = x "
         "\n\n[Set]\nHost=h\nPort=2000\nUser=u\n\n[Tail]\nA=1"},
        {"replace only the first duplicate", "[Set]\nPort=1\nPort=2\n[Set]\nPort=3\n",
         "[Set]\nPort=2000\nPort=2\n[Set]\nPort=3\n"},
        {"add after the section's last key", "[Set]\nHost=h\n; note\n\n\n[Other]\nA=1\n",
         "[Set]\nHost=h\nPort=2000\n; note\n\n\n[Other]\nA=1\n"},
        {"add to a section with no key", "[Set]\n[Other]\nA=1\n",
         "[Set]\nPort=2000\n[Other]\nA=1\n"},
        {"commented key is not replaced", "[Set]\n;Port=1\n", "[Set]\nPort=2000\n;Port=1\n"},
        {"add after an unterminated last line", "[Set]\nHost=h", "[Set]\nHost=h\nPort=2000"},
        {"append the section", "[Other]\nPort=5\n", "[Other]\nPort=5\n[Set]\nPort=2000\n"},
        {"append after an unterminated last line", "[Other]\nA=1",
         "[Other]\nA=1\n[Set]\nPort=2000\n"},
        {"append after a last line ending in a lone CR", "[Set\r", "[Set\r\r\n[Set]\nPort=2000\n"},
        {"CRLF replace", "[Set]\r\nPort=1077\r\nA=1\r\n", "[Set]\r\nPort=2000\r\nA=1\r\n"},
        {"CRLF add", "[Set]\r\nA=1\r\n\r\n[B]\r\n", "[Set]\r\nA=1\r\nPort=2000\r\n\r\n[B]\r\n"},
        {"CRLF append", "[Other]\r\nA=1\r\n", "[Other]\r\nA=1\r\n[Set]\r\nPort=2000\r\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[Set]\nA=1\n", "\xEF\xBB\xBF[Set]\nA=1\nPort=2000\n"},
        {"mixed endings kept", "[Other]\r\nA=1\nB=2\r\n",
         "[Other]\r\nA=1\nB=2\r\n[Set]\r\nPort=2000\r\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        if (c.before)
            WriteFile(path_, *c.before);
        TIniFile(path_).WriteString("Set", "Port", "2000");
        EXPECT_EQ(ReadFile(path_), c.after);
        // Read through a new object, so the value has to come from the file and not from anything
        // the writer held.
        EXPECT_EQ(TIniFile(path_).ReadString("Set", "Port", kDefault), "2000");
        // Only the settings file itself may remain, with no temporary file beside it.
        EXPECT_EQ(Entries(), std::vector<std::string>{"set.ini"});
    }
}

TEST_F(IniFileTest, WritingKeepsPermissionBitsAndFollowsSymbolicLinks) {
    WriteFile(path_, "[Set]\nPort=1\n");
    // Mode 0640 differs from the 0644 a new file gets under the common umask, so a rewrite that
    // did not carry the bits over would show.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string link = dir_.File("link.ini");
    fs::create_symlink(path_, link);

    TIniFile(link).WriteString("Set", "Port", "2000");

    // A rename onto the link's own name would put a regular file in place of the link and leave
    // the target with the old value.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(path_), "[Set]\nPort=2000\n");
    EXPECT_EQ(fs::status(path_).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The tests need only some user and group other than root's.
constexpr uid_t kNobody = 65534;

// Root saving a file of another user, here through a link as the settings
// file may be, leaves it that user's file.
TEST_F(IniFileTest, WritingKeepsTheOwnerAndGroup) {
    // Giving a file to another user takes root's rights, so other users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    WriteFile(path_, "[Set]\nPort=1\n");
    ASSERT_EQ(::chown(path_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    std::string link = dir_.File("link.ini");
    fs::create_symlink(path_, link);

    TIniFile(link).WriteString("Set", "Port", "2000");

    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNobody);
    // The mask drops the file type bits, leaving the permissions with the set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(path_), "[Set]\nPort=2000\n");
}

// A user who may write another user's file but not give files away gets an
// error, and the file stays whole and keeps its owner.
TEST_F(IniFileTest, WriteThatWouldChangeTheOwnerIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set up a file of another user";
    const std::string before = "[Set]\nPort=1\n";
    WriteFile(path_, before);
    // File and directory are opened to everyone, so permissions alone would let the child write
    // the file or create one beside it. What is left to stop it is that it can't give a new file
    // back to root.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);

    // Dropping root can't be undone within a process, so a child does it and reports through its
    // exit status.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid the process would no longer have the right to change
        // it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        // The child leaves through _exit on these paths, so it neither runs the remaining tests
        // nor destroys its copy of the fixture, whose directory the parent still uses.
        try {
            TIniFile(path_).WriteString("Set", "Port", "2000");
        } catch (const EIniFileException&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write went through, 3: setuid failed";

    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"set.ini"});
}

TEST_F(IniFileTest, NewFileGetsTheUsualPermissions) {
    // Fixed for the test, whatever the user's own mask is: 0666 without 022 is 0644. The mask
    // belongs to the whole process, so it is put back before an assertion can leave the function.
    mode_t mask = ::umask(022);
    TIniFile(path_).WriteString("Set", "Port", "2000");
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(IniFileTest, FailedWriteThrowsAndLeavesTheFileUnchanged) {
    const std::string before = "[Other]\nA=1\n[Set]\nPort=1077\n";
    WriteFile(path_, before);
    {
        // The rewritten text would take 28 bytes, well over the limit of 8. The block ends the
        // limit before the checks and the next write.
        FileSizeLimit limit(8);
        EXPECT_THROW(TIniFile(path_).WriteString("Set", "Port", "2000"), EIniFileException);
    }
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"set.ini"});

    // Written as it stands, this value would end the Port line and start a section of its own.
    EXPECT_THROW(TIniFile(path_).WriteString("Set", "Port", "1\n[Evil]"), EIniFileException);
    EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(IniFileTest, FailedWriteInAReadOnlyDirectory) {
    const std::string before = "[Set]\nPort=1077\n";
    WriteFile(path_, before);
    // Mode 0555 on the directory only; the file stays writable. The expected error therefore means
    // that a write needs to create a file beside the old one and does not fall back to overwriting
    // it in place.
    fs::permissions(dir_.Path(), fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // Root passes this check whatever the mode says, and the write would then succeed.
    if (::access(dir_.Path().c_str(), W_OK) == 0)
        GTEST_SKIP() << "permissions do not stop this user's writes; the size limit test "
                        "covers the failure path";

    EXPECT_THROW(TIniFile(path_).WriteString("Set", "Port", "2000"), EIniFileException);
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"set.ini"});
}

TEST_F(IniFileTest, FailedWriteWithoutDirectoryCreatesNothing) {
    std::string path = dir_.File("missing/set.ini");
    try {
        TIniFile(path).WriteString("Set", "Port", "2000");
        FAIL() << "no exception";
    } catch (const EIniFileException& error) {
        // The message must name the path, so that a user can tell which file failed.
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
    // The missing directory is not created on the way.
    EXPECT_TRUE(Entries().empty());
}

} // namespace
} // namespace test

namespace test {
namespace {

// What can stand where the settings file should be.
struct PlaceCase {
    const char* what;
    // Puts the thing at path, which must be free when this is called.
    std::function<void(const std::string& path)> make;
    files::IniFileRead::Status status;
    // The reason without the path, empty unless the status is Refused. The read test compares it
    // whole, the write test looks for it inside the error message.
    const char* problem;
};

// Writes 16 bytes of valid settings and extends the file with zero bytes. The extension is a hole
// on file systems that support it, so even the 1 GB case takes hardly any disk space.
void MakeSized(const std::string& path, off_t size) {
    WriteFile(path, "[Set]\nPort=2000\n");
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// The sizes sit on both sides of the limit: 65536 bytes are read, 65537 are refused. /dev/zero
// never reaches an end, so reading it until end of file would not return.
const PlaceCase kPlaces[] = {
    {"nothing", [](const std::string&) {}, files::IniFileRead::Status::Missing, ""},
    {"64 KiB exactly", [](const std::string& path) { MakeSized(path, 64 << 10); },
     files::IniFileRead::Status::Read, ""},
    {"64 KiB and one byte", [](const std::string& path) { MakeSized(path, (64 << 10) + 1); },
     files::IniFileRead::Status::Refused, "is larger than 64 KiB"},
    {"1 GB sparse", [](const std::string& path) { MakeSized(path, off_t{1} << 30); },
     files::IniFileRead::Status::Refused, "is larger than 64 KiB"},
    {"directory", [](const std::string& path) { fs::create_directory(path); },
     files::IniFileRead::Status::Refused, "is a directory"},
    {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
     files::IniFileRead::Status::Refused, "is a FIFO"},
    {"device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
     files::IniFileRead::Status::Refused, "is a device"},
};

class IniFilePlaceTest : public IniFileTest {};

TEST_F(IniFilePlaceTest, ReadsOnlyASmallRegularFileAndSaysWhyNot) {
    for (const PlaceCase& c : kPlaces) {
        SCOPED_TRACE(c.what);
        // remove_all also takes away a directory, and of a symbolic link it removes only the link,
        // not /dev/zero.
        fs::remove_all(path_);
        c.make(path_);
        files::IniFileRead read = files::ReadIniFile(path_);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.problem, c.problem);
        // Holds for refused files too: the 1 GB case must not bring its content along.
        EXPECT_LE(read.content.size(), files::kMaxIniFileSize);
        // The file that is read holds Port=2000; everywhere else the lookup has to fall back to
        // the default.
        if (c.status != files::IniFileRead::Status::Read) {
            EXPECT_EQ(TIniFile(path_).ReadString("Set", "Port", kDefault), kDefault);
        }
    }
}

// Rewriting keeps every other line, which needs the whole file read: what
// cannot be read is left alone, with the reason in the error.
TEST_F(IniFilePlaceTest, WriteRefusesToReplaceWhatItCannotRead) {
    for (const PlaceCase& c : kPlaces) {
        // A missing file may be created and a readable one rewritten, so only the refused places
        // belong here.
        if (c.status != files::IniFileRead::Status::Refused)
            continue;
        SCOPED_TRACE(c.what);
        fs::remove_all(path_);
        c.make(path_);
        struct stat before {};
        // lstat looks at the link itself, so in the device case a replaced link would show as
        // another inode.
        ASSERT_EQ(::lstat(path_.c_str(), &before), 0);
        try {
            TIniFile(path_).WriteString("Set", "Port", "2000");
            ADD_FAILURE() << "written";
        } catch (const EIniFileException& error) {
            EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
        }
        struct stat after {};
        ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
        // The same inode means that nothing was renamed over the place, and the same size that it
        // was not cut or extended.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(Entries(), std::vector<std::string>{"set.ini"});
    }
}

TEST_F(IniFileTest, KeysOfOneTextAreLookedUpWithoutTheFile) {
    // One text answers lookups in several sections, with the same rules for case and quotes as
    // TIniFile, while nothing exists at path_.
    files::IniText text("[Set]\nPort=2000\n[Web]\nport = '8080'\n");
    fs::remove(path_);
    EXPECT_EQ(text.ReadString("Set", "Port", kDefault), "2000");
    EXPECT_EQ(text.ReadString("WEB", "Port", kDefault), "8080");
    EXPECT_EQ(text.ReadString("Web", "Hosts", kDefault), kDefault);
}

} // namespace
} // namespace test
