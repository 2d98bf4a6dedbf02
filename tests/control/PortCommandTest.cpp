#include "control/PortCommand.h"
#include "control/Settings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// Answers the input box with a prepared text, or cancels it when there is none.
class ScriptedDialogs : public control::PortDialogs {
  public:
    explicit ScriptedDialogs(std::optional<std::string> answer) : answer_(std::move(answer)) {}

    std::string InputBox(std::string_view caption, std::string_view prompt,
                         std::string_view def) override {
        asked.push_back({std::string(caption), std::string(prompt), std::string(def)});
        return answer_ ? *answer_ : std::string(def);
    }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }

    struct Question {
        std::string caption, prompt, def;
    };
    std::vector<Question> asked;
    std::vector<std::string> messages;

  private:
    std::optional<std::string> answer_;
};

class PortCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "portcommand-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "set.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteFile(const std::string& content) const { std::ofstream(path_) << content; }
    std::string ReadFile() const {
        std::ifstream in(path_);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    ScriptedDialogs Run(std::optional<std::string> answer) const {
        ScriptedDialogs dialogs(std::move(answer));
        control::RunPortCommand(dialogs, path_);
        return dialogs;
    }

    fs::path dir_;
    std::string path_;
};

const std::vector<std::string> kRejected{std::string(control::kPortRejected)};
constexpr const char* kStoredBefore = "[Set]\nPort=1234\n";

struct StoredCase {
    std::optional<std::string> entry; // nullopt: the dialog is cancelled
    int32_t stored;
};

TEST_F(PortCommandTest, StoresEveryNotationOfAPositiveNumberWithoutAWord) {
    const StoredCase cases[] = {
        {"1077", 1077},
        {std::nullopt, 1077},
        {"  2000", 2000},
        {"+2000", 2000},
        {"02000", 2000},
        {"$7D0", 2000},
        {"0x7D0", 2000},
        {"x7D0", 2000},
        {"X7d0", 2000},
        {"0X7D0", 2000},
        {"65536", 65536},
        {"2147483647", 2147483647},
        {"$7FFFFFFF", 2147483647},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.entry.value_or("<cancel>"));
        WriteFile(kStoredBefore);
        const ScriptedDialogs dialogs = Run(c.entry);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(control::ReadPort(path_), c.stored);
        EXPECT_NE(ReadFile().find("Port=" + std::to_string(c.stored)), std::string::npos)
            << ReadFile();
    }
}

TEST_F(PortCommandTest, IgnoresZeroAndNegativeNumbersSilently) {
    for (const char* entry : {"0", "-1", "-0", "$0", "-2147483648", "$FFFFFFFF", "$80000000"}) {
        SCOPED_TRACE(entry);
        WriteFile(kStoredBefore);
        const ScriptedDialogs dialogs = Run(entry);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(ReadFile(), kStoredBefore);
    }
}

TEST_F(PortCommandTest, RejectsWhatIsNoNumberWithOneMessageAndKeepsTheFile) {
    for (const char* entry : {"", "   ", "abc", "20a0", "-", "+", "$", "0x", "-$7D0", "+$7D0",
                              "\t2000", "2000 ", "2000\n", "20 00", "2147483648", "-2147483649",
                              "99999999999999999999", "$100000000", "１０７７"}) {
        SCOPED_TRACE(testing::PrintToString(entry));
        WriteFile(kStoredBefore);
        const ScriptedDialogs dialogs = Run(entry);
        EXPECT_EQ(dialogs.messages, kRejected);
        EXPECT_EQ(ReadFile(), kStoredBefore);
    }
}

TEST_F(PortCommandTest, AsksTheSameQuestionWithTheSamePrefillEveryTime) {
    for (const char* entry : {"2000", "3000"}) {
        const ScriptedDialogs dialogs = Run(entry);
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].caption, "Настройка порта");
        EXPECT_EQ(dialogs.asked[0].prompt, "Укажите порт для соединения:");
        EXPECT_EQ(dialogs.asked[0].def, "1077");
    }
    EXPECT_EQ(control::ReadPort(path_), 3000);
}

TEST_F(PortCommandTest, CreatesAMissingSettingsFile) {
    const ScriptedDialogs dialogs = Run("2000");
    EXPECT_TRUE(dialogs.messages.empty());
    const std::string content = ReadFile();
    EXPECT_NE(content.find("[Set]"), std::string::npos) << content;
    EXPECT_NE(content.find("Port=2000"), std::string::npos) << content;
    EXPECT_EQ(control::ReadPort(path_), 2000);
}

TEST_F(PortCommandTest, KeepsTheOtherEntriesOfTheFile) {
    WriteFile("[Other]\nKey=Value\n[Set]\nPort=1234\nName=x\n");
    Run("2000");
    const std::string content = ReadFile();
    EXPECT_NE(content.find("[Other]\nKey=Value\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Name=x"), std::string::npos) << content;
    EXPECT_EQ(control::ReadPort(path_), 2000);
}

TEST_F(PortCommandTest, ReportsAFailedWriteWithTheSameMessage) {
    std::ofstream(dir_ / "plain");
    const std::string unreachable[] = {
        (dir_ / "plain" / "set.ini").string(), // a file where its folder should be
        dir_.string(),                         // a directory, not a file
    };
    for (const std::string& path : unreachable) {
        SCOPED_TRACE(path);
        ScriptedDialogs dialogs("2000");
        control::RunPortCommand(dialogs, path);
        EXPECT_EQ(dialogs.messages, kRejected);
    }
    EXPECT_TRUE(fs::is_regular_file(dir_ / "plain"));
}

// Lowers the file size limit, which binds root too, so that every write past
// a few bytes fails the way a full disk would.
class WritesCutShort {
  public:
    WritesCutShort() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved_;
        tight.rlim_cur = 4;
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~WritesCutShort() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousSignal_);
    }

  private:
    rlimit saved_{};
    void (*previousSignal_)(int) = nullptr;
};

TEST_F(PortCommandTest, KeepsTheFileAsItWasWhenTheWriteFailsPartWay) {
    WriteFile(kStoredBefore);
    ScriptedDialogs dialogs("2000");
    {
        WritesCutShort limit;
        control::RunPortCommand(dialogs, path_);
    }
    EXPECT_EQ(dialogs.messages, kRejected);
    EXPECT_EQ(ReadFile(), kStoredBefore);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "nothing but set.ini is left in its directory";
}

} // namespace
