// The daemon's output: one escaped line per chat text, repeats of an error
// held back but never a journal line, and writing that never blocks on a
// reader that stalls.
#include "daemon/ErrorLog.h"
#include "daemon/LogEscape.h"
#include "daemon/OutputStream.h"
#include "daemon/RepeatFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace test {
using namespace serverd;

namespace {

using namespace std::chrono_literals;

struct EscapeCase {
    std::string text;
    std::string line;
};

class LogEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(LogEscapeTest, OneTextOneLine) {
    EXPECT_EQ(EscapeLogLine(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Bytes, LogEscapeTest,
                         testing::Values(EscapeCase{"plain text", "plain text"}, EscapeCase{"", ""},
                                         EscapeCase{"a\r\nforged line", "a\\x0d\\x0aforged line"},
                                         EscapeCase{"tab\tstays", "tab\tstays"},
                                         EscapeCase{"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
                                         EscapeCase{"back\\slash", "back\\\\slash"},
                                         // A text that spells an escape cannot pass for one.
                                         EscapeCase{"\\x0a", "\\\\x0a"},
                                         EscapeCase{"\x01\x1f ", "\\x01\\x1f "},
                                         EscapeCase{"Привет \xc0\xff", "Привет \xc0\xff"}));

TEST(RepeatFilterTest, OneLineASecondPerTextAndACountOfTheRest) {
    RepeatFilter filter;
    RepeatFilter::Clock::time_point t{};
    EXPECT_TRUE(filter.Admit("reset", t));
    EXPECT_TRUE(filter.Admit("other", t));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(filter.Admit("reset", t + 100ms));
    EXPECT_EQ(filter.NextExpiry(), t + 1s);
    EXPECT_TRUE(filter.Expire(t + 999ms).empty());
    EXPECT_EQ(filter.Expire(t + 1s), std::vector<std::string>{RepeatLine("reset", 5)});
    // The count line opens the next second: a storm that goes on makes a line a second.
    EXPECT_FALSE(filter.Admit("reset", t + 1500ms));
    EXPECT_EQ(filter.Expire(t + 2s), std::vector<std::string>{RepeatLine("reset", 1)});
    EXPECT_TRUE(filter.Expire(t + 3s).empty());
    EXPECT_EQ(filter.NextExpiry(), std::nullopt);
    EXPECT_TRUE(filter.Admit("reset", t + 3s));
}

class Pipe {
  public:
    Pipe() { pipe2(fds_, O_CLOEXEC); }
    ~Pipe() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int Reader() const { return fds_[0]; }
    int Writer() const { return fds_[1]; }
    std::string Drain() {
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[65536];
        ssize_t got;
        while ((got = read(fds_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

  private:
    int fds_[2];
};

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Nobody reads: writing goes on without blocking, whole lines are dropped
// and counted, and once the reader takes the output one line tells the loss.
TEST(OutputStreamTest, StalledReaderLosesWholeLinesAndIsToldHowMany) {
    Pipe pipe;
    constexpr std::size_t kLimit = 64 * 1024;
    constexpr int kLines = 10000;
    const std::string line(99, 'x');
    std::string written;
    {
        OutputStream stream(pipe.Writer(), kLimit);
        for (int i = 0; i < kLines; ++i)
            stream.WriteLine(line);
        EXPECT_GT(stream.Lost(), 0u);
        EXPECT_TRUE(stream.Pending());
        while (stream.Pending() || stream.Lost() > 0) {
            written += pipe.Drain();
            stream.Flush();
        }
        written += pipe.Drain();
    }
    std::size_t at = written.find("parlan-serverd: ");
    ASSERT_NE(at, std::string::npos);
    std::size_t lost = std::stoul(written.substr(at + 16));
    EXPECT_EQ(written.substr(written.find(' ', at + 16)), " lines of output lost\n");
    EXPECT_EQ(Lines(written) - 1 + lost, static_cast<std::size_t>(kLines));
    // Every line that arrived is whole.
    written.erase(at);
    EXPECT_EQ(written.size(), Lines(written) * (line.size() + 1));
}

// An error storm fills the repeat filter; connect and disconnect lines that
// come during it, even one equal to an earlier one, still go out.
TEST(ErrorLogTest, JournalLinesAreNeverHeldBack) {
    Pipe pipe;
    {
        OutputStream stream(pipe.Writer());
        ErrorLog log(stream);
        for (std::size_t i = 0; i <= RepeatFilter::kMostTexts; ++i)
            log.Report("error " + std::to_string(i));
        log.Report("error 0");
        log.Journal("127.0.0.1:40000 connected (1 connection)");
        log.Journal("127.0.0.1:40000 disconnected (0 connections)");
        log.Journal("127.0.0.1:40000 connected (1 connection)");
        while (stream.Pending())
            stream.Flush();
    }
    std::string written = pipe.Drain();
    std::string repeated = "parlan-serverd: error 0\n";
    EXPECT_EQ(written.find(repeated), written.rfind(repeated)) << "a repeat went out";
    std::string journal = "parlan-serverd: 127.0.0.1:40000 connected (1 connection)\n"
                          "parlan-serverd: 127.0.0.1:40000 disconnected (0 connections)\n"
                          "parlan-serverd: 127.0.0.1:40000 connected (1 connection)\n";
    EXPECT_TRUE(written.ends_with(journal)) << written.substr(written.size() - 300);
}

} // namespace
} // namespace test
