/*
 * Opens a ban store and a history store on one SQLite file, in the order the bool parameter picks,
 * and writes through both. The inner block then destroys them, and the file is opened again to
 * check that the messages and the ban are still there.
 */
#include "admin/Bans.h"
#include "admin/SqliteBanStore.h"
#include "history/Reader.h"
#include "history/Store.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test {
namespace {

// The window keeps its bans in the history's file: neither may take the
// other's table for damage, whichever made the file, and both outlive a
// restart with the other writing meanwhile.
class BanFileTest : public testing::TestWithParam<bool> {};

TEST_P(BanFileTest, BansAndHistoryShareOneFile) {
    bool bansFirst = GetParam();
    TempDir dir;
    const std::string path = dir.File("history.sqlite");
    // Declared outside the block because the history's callback refers to it, and it is checked
    // after the history is gone.
    std::vector<std::string> reports;
    auto report = [&](const std::string& line) { reports.push_back(line); };
    {
        std::string error;
        std::unique_ptr<admin::SqliteBanStore> store;
        if (bansFirst)
            store = admin::SqliteBanStore::Open(path, &error);
        history::Store history({path}, report);
        history.Keep("#Mbefore", true);
        // Flushed before the late Open, so that in the history-first case the ban store comes to a
        // file the history has already used.
        history.Flush();
        if (!bansFirst)
            store = admin::SqliteBanStore::Open(path, &error);
        ASSERT_TRUE(store) << error;
        // Declared after the store it points to, so it is destroyed first.
        admin::Bans bans(store.get());
        ASSERT_TRUE(bans.Load().ok);
        EXPECT_TRUE(bans.Add({*admin::ParseNetwork("192.0.2.0/24"), std::nullopt}).ok);
        history.Keep("#Mafter", true);
        history.Flush();
        EXPECT_EQ(history.Lost(), 0u);
    }
    EXPECT_EQ(reports, std::vector<std::string>{});
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos)
            << "moved aside as damaged: " << entry.path();

    history::Reader reader(path);
    std::vector<std::string> texts;
    for (const history::Entry& entry : reader.Before(std::nullopt, 10))
        texts.push_back(entry.message);
    // Exact equality also catches a lost, doubled or reordered message.
    EXPECT_EQ(texts, (std::vector<std::string>{"#Mbefore", "#Mafter"}));
    std::string error;
    auto store = admin::SqliteBanStore::Open(path, &error);
    ASSERT_TRUE(store) << error;
    admin::Bans bans(store.get());
    ASSERT_TRUE(bans.Load().ok);
    EXPECT_TRUE(bans.Covers(*admin::ParseAddress("192.0.2.7")));
}

INSTANTIATE_TEST_SUITE_P(WhicheverMadeTheFile, BanFileTest, testing::Bool());

} // namespace
} // namespace test
