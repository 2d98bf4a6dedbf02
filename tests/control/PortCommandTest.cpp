/*
 * Runs the port command against scripted dialogs and a temporary set.ini, then checks the messages
 * shown and the bytes left in the file. The fixture owns the folder and the path, and its Run
 * helper hands the dialogs back so a test can look at what was asked and reported. Accepted
 * numbers change the file, while ignored, rejected and failed entries must leave it as it was.
 */
#include "control/PortCommand.h"
#include "control/Settings.h"

#include "tests/control/PortCases.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test {
namespace {

namespace fs = std::filesystem;

// Answers the input box with a prepared text, or cancels it when there is none.
class ScriptedDialogs : public control::PortDialogs {
  public:
    explicit ScriptedDialogs(std::optional<std::string> answer) : answer_(std::move(answer)) {}

    // A cancelled box returns the prefill, so the command cannot tell cancelling from accepting
    // the suggested text. That is why a cancel ends up storing the default port.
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
    std::string Content() const { return ReadFile(path_); }
    // Returns the dialogs by value, so the recorded questions and messages outlive the command.
    ScriptedDialogs Run(std::optional<std::string> answer) const {
        ScriptedDialogs dialogs(std::move(answer));
        control::RunPortCommand(dialogs, path_);
        return dialogs;
    }

    // Must stay above path_: members are initialised in declaration order, and path_ is built from
    // this folder.
    TempDir dir_;
    std::string path_ = dir_.File("set.ini");
};

// Comparing with the whole list also proves that the message came exactly once.
const std::vector<std::string> kRejected{std::string(control::kPortRejected)};
// No row of kPortCases converts to 1234 and it is not the default, so an unwanted write cannot go
// unnoticed.
constexpr const char* kStoredBefore = "[Set]\nPort=1234\n";

TEST_F(PortCommandTest, StoresPositiveNumbersIgnoresTheRestSilentlyAndRejectsNonNumbers) {
    for (const PortCase& c : kPortCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Written anew for each row; otherwise the port stored by one row would still be there for
        // the next.
        WriteFile(path_, kStoredBefore);
        const ScriptedDialogs dialogs = Run(c.text);
        switch (c.command) {
        case kStores:
            EXPECT_TRUE(dialogs.messages.empty());
            EXPECT_EQ(control::ReadPort(path_), c.converted);
            // Dereferencing is fine here because every kStores row has a converted value. The
            // search is for the decimal form, so "$7D0" must be stored as Port=2000.
            EXPECT_NE(Content().find("Port=" + std::to_string(*c.converted)), std::string::npos)
                << Content();
            break;
        case kIgnores:
            EXPECT_TRUE(dialogs.messages.empty());
            // Compares the full text rather than the port, so a rewrite that only changed the
            // layout would fail too.
            EXPECT_EQ(Content(), kStoredBefore);
            break;
        case kRejects:
            EXPECT_EQ(dialogs.messages, kRejected);
            EXPECT_EQ(Content(), kStoredBefore);
            break;
        }
    }
}

TEST_F(PortCommandTest, CancelStoresTheDefaultPort) {
    WriteFile(path_, kStoredBefore);
    const ScriptedDialogs dialogs = Run(std::nullopt);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(control::ReadPort(path_), kDefault);
    EXPECT_NE(Content().find("Port=" + std::to_string(kDefault)), std::string::npos) << Content();
}

TEST_F(PortCommandTest, AsksTheSameQuestionWithTheSamePrefillEveryTime) {
    for (const char* entry : {"2000", "3000"}) {
        const ScriptedDialogs dialogs = Run(entry);
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].caption, "Настройка порта");
        EXPECT_EQ(dialogs.asked[0].prompt, "Укажите порт для соединения:");
        // By the second round the file already holds 2000, yet the prefill is still 1077: it does
        // not come from the stored port.
        EXPECT_EQ(dialogs.asked[0].def, "1077");
    }
    EXPECT_EQ(control::ReadPort(path_), 3000);
}

TEST_F(PortCommandTest, CreatesAMissingSettingsFile) {
    const ScriptedDialogs dialogs = Run("2000");
    EXPECT_TRUE(dialogs.messages.empty());
    const std::string content = Content();
    EXPECT_NE(content.find("[Set]"), std::string::npos) << content;
    EXPECT_NE(content.find("Port=2000"), std::string::npos) << content;
    EXPECT_EQ(control::ReadPort(path_), 2000);
}

TEST_F(PortCommandTest, KeepsTheOtherEntriesOfTheFile) {
    WriteFile(path_, "[Other]\nKey=Value\n[Set]\nPort=1234\nName=x\n");
    Run("2000");
    const std::string content = Content();
    EXPECT_NE(content.find("[Other]\nKey=Value\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Name=x"), std::string::npos) << content;
    EXPECT_EQ(control::ReadPort(path_), 2000);
}

TEST_F(PortCommandTest, ReportsAFailedWriteWithTheSameMessage) {
    // The temporary stream creates an empty regular file and closes it at the end of the
    // statement.
    std::ofstream(dir_.Path() / "plain");
    const std::string unreachable[] = {
        (dir_.Path() / "plain" / "set.ini").string(), // a file where its folder should be
        dir_.Path().string(),                         // a directory, not a file
    };
    for (const std::string& path : unreachable) {
        SCOPED_TRACE(path);
        // Built by hand because Run always uses path_, and this test needs other paths.
        ScriptedDialogs dialogs("2000");
        control::RunPortCommand(dialogs, path);
        EXPECT_EQ(dialogs.messages, kRejected);
    }
    EXPECT_TRUE(fs::is_regular_file(dir_.Path() / "plain"));
}

TEST_F(PortCommandTest, KeepsTheFileAsItWasWhenTheWriteFailsPartWay) {
    WriteFile(path_, kStoredBefore);
    ScriptedDialogs dialogs("2000");
    {
        // The limit lives in its own block so that it is destroyed before the checks below read
        // the file and list the folder.
        FileSizeLimit limit(4);
        control::RunPortCommand(dialogs, path_);
    }
    EXPECT_EQ(dialogs.messages, kRejected);
    EXPECT_EQ(Content(), kStoredBefore);
    // Counts the directory entries; a leftover temporary copy beside set.ini would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1)
        << "nothing but set.ini is left in its directory";
}

} // namespace
} // namespace test
