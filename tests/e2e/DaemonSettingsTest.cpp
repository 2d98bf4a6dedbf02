// set.ini as the daemon reads it at start: bounded, and never in silence.
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test {
namespace {

namespace fs = std::filesystem;
const std::string kServer = PARLAN_SERVERD;

// The daemon copied into a folder of its own, so that set.ini beside it is
// the test's.
class DaemonSettingsTest : public testing::Test {
  protected:
    // Members are initialised before this body runs, so the folder and the target path already
    // exist for the copy.
    DaemonSettingsTest() { fs::copy_file(kServer, program_); }

    std::string SetIni() const { return (dir_.Path() / "set.ini").string(); }

    // Counts the lines of the daemon's stderr that hold `text`.
    static int LinesWith(const std::string& errors, const std::string& text) {
        // Each occurrence counts, so the result is a number of lines only for a text that occurs
        // at most once in a line. Searching for a newline counts all the lines.
        int count = 0;
        for (std::size_t at = errors.find(text); at != std::string::npos;
             at = errors.find(text, at + 1))
            ++count;
        return count;
    }

    // Must stay declared before program_, whose initialiser asks this folder for its path.
    TempDir dir_;
    fs::path program_ = dir_.Path() / "parlan-serverd";
};

// Writes real data in chunks of 1 MiB, so the size is rounded up to a whole chunk: 400 << 20 takes
// exactly 400 writes.
void WriteNewlines(const std::string& path, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 20, '\n');
    for (std::size_t written = 0; written < size; written += chunk.size())
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    ::close(fd);
}

// One thing that can stand where set.ini belongs: a label for failures, the function that puts it
// at the given path, and the words the daemon must use about it.
struct PlaceCase {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* problem;
};

// Each case wants port 1077, so they run one after the other. When another
// program holds 1077 the daemon's bind error names it: that it tried 1077 at
// once is the point.
TEST_F(DaemonSettingsTest, UnreadableSetIniStartsAtOnceOnTheDefaultPortWithOneErrorLine) {
    const PlaceCase cases[] = {
        {"1 GB sparse",
         [](const std::string& path) {
             // The file begins with a valid entry and is then stretched to 1 GiB without using the
             // disk space. Port 2000 must not take effect, since a file over the limit is refused
             // as a whole and not read up to it.
             WriteFile(path, "[Set]\nPort=2000\n");
             ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
         },
         "is larger than 64 KiB"},
        {"400 MB of newlines",
         [](const std::string& path) { WriteNewlines(path, std::size_t{400} << 20); },
         "is larger than 64 KiB"},
        {"directory", [](const std::string& path) { fs::create_directory(path); },
         "is a directory"},
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "is a FIFO"},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(SetIni());
        c.make(SetIni());
        // No --port is given, because it would hide which port the daemon falls back to.
        ChildProcess server({program_.string(), "--listen", "127.0.0.1"});
        const std::string listening = "listening on 127.0.0.1:1077\n";
        const std::string busy = "cannot listen on 127.0.0.1:1077;";
        ASSERT_TRUE(server.WaitForError([&](std::string_view errors) {
            return errors.find(listening) != std::string_view::npos ||
                   errors.find(busy) != std::string_view::npos;
        })) << server.Errors();
        const std::string line = "parlan-serverd: " + SetIni() + " " + c.problem +
                                 ": not read, so every setting is its default (port 1077)\n";
        // The full line must come exactly once, and the next check makes sure that no other line
        // mentions the file.
        EXPECT_EQ(LinesWith(server.Errors(), line), 1) << server.Errors();
        EXPECT_EQ(LinesWith(server.Errors(), "set.ini"), 1) << server.Errors();
        server.Signal(SIGTERM);
        EXPECT_TRUE(server.WaitForExit());
        fs::remove_all(SetIni());
    }
}

TEST_F(DaemonSettingsTest, EntriesItCannotUseAsWrittenAreNamedWithWhatIsUsed) {
    uint16_t free = FreePort();
    // Adding 65536 leaves the low 16 bits alone: with a free port of 40000 the file says 105536,
    // and the daemon is expected to listen on 40000. The port is thus known beforehand and also
    // free.
    WriteFile(SetIni(), "[Set]\nPort=" + std::to_string(65536 + free) +
                            "\n[Limits]\nMaxQueued=0\nFlood=maybe\nConnectRate=fast\n"
                            "[Web]\nPort=eighty\n");
    ChildProcess server({program_.string(), "--listen", "127.0.0.1"});
    EXPECT_EQ(WaitListening(server), free) << server.Errors();
    const std::string file = "parlan-serverd: " + SetIni() + ": ";
    // Each expected line names the section, the entry as written and the value used in its place.
    // The section matters because Port occurs in both [Set] and [Web]. Matching up to the newline
    // shows that nothing follows.
    for (const std::string& line :
         {"[Set] Port=" + std::to_string(65536 + free) +
              " is outside 0 to 65535; its low 16 bits give port " + std::to_string(free),
          std::string("[Limits] MaxQueued=0 is not a size such as 268435456, 256M or 1G; "
                      "using 256M"),
          std::string("[Limits] Flood=maybe is neither 0 (off) nor 1 (on); the flood limit "
                      "stays on"),
          std::string("[Limits] ConnectRate=fast is not a number of connects a second (0 for "
                      "no limit); using 20"),
          std::string("[Web] Port=eighty is not a number; the web page stays off")})
        EXPECT_EQ(LinesWith(server.Errors(), file + line + "\n"), 1) << line << "\n"
                                                                     << server.Errors();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// An option in place of an entry makes the entry's problem moot.
TEST_F(DaemonSettingsTest, EntriesReplacedByOptionsAreNotComplainedAbout) {
    // Three entries that would each bring a complaint, and each has its option on the command line
    // below.
    WriteFile(SetIni(), "[Set]\nPort=99999\n[Limits]\nMaxQueued=0\nConnectRate=fast\n");
    ChildProcess server({program_.string(), "--listen", "127.0.0.1", "--port", "0", "--max-queued",
                         "1M", "--connect-rate", "5"});
    ASSERT_TRUE(WaitListening(server)) << server.Errors();
    // Counting newlines counts everything the daemon has written, and the one line allowed is the
    // one that says where it listens.
    EXPECT_EQ(LinesWith(server.Errors(), "\n"), 1) << server.Errors();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// The status code of the answer to one plain request for the page.
std::string PageStatus(uint16_t port, const std::string& host) {
    // The answer starts with a status line such as "HTTP/1.1 200". The code begins after nine
    // characters and is three long, so twelve bytes are enough to read it. A connection that
    // brings fewer gives "none", which matches no expected code.
    LoopbackClient client(port);
    client.Send("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    if (!client.WaitReceived(12))
        return "none";
    return client.Received().substr(9, 3);
}

// Names from set.ini and from the command line both reach the page.
TEST_F(DaemonSettingsTest, WebHostsOfTheFileAndTheOptionsAreAdmittedTogether) {
    WriteFile(SetIni(), "[Web]\nHosts=office.example\n");
    ChildProcess server({program_.string(), "--listen", "127.0.0.1", "--port", "0", "--web", "0",
                         "--web-host", "Chat.Example.Org"});
    // Web port 0 lets the system choose, so the number has to be taken from the line that
    // announces the page. std::stoi stops at the first character after the digits.
    const std::string prefix = "web page on http://127.0.0.1:";
    ASSERT_TRUE(server.WaitForError(prefix)) << server.Errors();
    std::size_t at = server.Errors().find(prefix) + prefix.size();
    auto port = static_cast<uint16_t>(std::stoi(server.Errors().substr(at)));
    // The option spelled the name with capitals and the request does not, so names are compared
    // without regard to case, and a port after the name does no harm.
    EXPECT_EQ(PageStatus(port, "chat.example.org:" + std::to_string(port)), "200");
    EXPECT_EQ(PageStatus(port, "office.example"), "200");
    // The numeric address is admitted although neither list names it.
    EXPECT_EQ(PageStatus(port, "127.0.0.1"), "200");
    // A name found in neither the file nor the options is refused, which shows that the answers
    // above come from the lists and not from a page open to any host.
    EXPECT_EQ(PageStatus(port, "evil.example"), "403");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

} // namespace
} // namespace test
