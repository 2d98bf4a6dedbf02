/*
 * Exercises the history store from outside: texts go in through Keep, Flush waits until the writer
 * is done with them, and a Reader or a plain SQLite connection then looks at the same file. The
 * fixture gives each test a folder of its own and gathers the store's error lines, which arrive
 * only while WaitReport polls the event handle and calls ProcessEvents. Tests that need a restart,
 * a lock, damage or odd times close the store or step in through Connection between those calls. A
 * Reader given no store sees just what has reached the file, so Flush or closing the store has to
 * come before it.
 */
#include "history/Store.h"
#include "history/Reader.h"
#include "history/TimeText.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

namespace test {
using history::Entry;
using history::Reader;
using history::Settings;
using history::Store;

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// A store on a file in a fresh folder, with its error lines collected as the
// front's loop would: when its handle is readable.
class StoreTest : public testing::Test {
  protected:
    std::string Path() const { return dir_.File("history.sqlite"); }
    std::unique_ptr<Store> Open(Settings settings = {}) {
        // Replaces any path the caller set, so a test that needs another file has to build its
        // Store itself.
        settings.path = Path();
        // The callback holds the fixture's this pointer, so a store must not outlive the fixture;
        // the tests keep theirs in local variables.
        return std::make_unique<Store>(
            settings, [this](const std::string& line) { reports_.push_back(line); });
    }
    // Waits for an error line that holds text.
    bool WaitReport(Store& store, const std::string& text, std::chrono::milliseconds limit = 5s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines gathered earlier count too, so a text that was already reported is found at
            // once, even when it came from an earlier step of the test.
            for (const std::string& line : reports_)
                if (line.find(text) != std::string::npos)
                    return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Must come before poll, which takes a negative timeout as waiting forever. Less than
            // a whole millisecond left rounds down to zero and ends the wait as well.
            if (left <= 0ms)
                return false;
            pollfd watched{store.EventHandle(), POLLIN, 0};
            // A poll that times out or is interrupted only goes round again; the time left is
            // worked out anew, so unrelated lines do not lengthen the wait.
            if (poll(&watched, 1, static_cast<int>(left.count())) > 0)
                store.ProcessEvents();
        }
    }
    // Gives tag and body joined, oldest first, for the newest limit rows. A test with more than
    // 1000 rows has to pass a larger limit or the oldest are left out.
    std::vector<std::string> Messages(std::optional<int64_t> before = {},
                                      std::size_t limit = 1000) {
        Reader reader(Path());
        std::vector<std::string> messages;
        for (const Entry& entry : reader.Before(before, limit))
            messages.push_back(entry.message);
        // Without this check a failed read would look like an empty history.
        EXPECT_EQ(reader.Error(), "");
        return messages;
    }
    // Numbered(3, 2) gives "#Mtext 3" and "#Mtext 4"; the tests use the same call for what they
    // keep and what they expect back.
    static std::vector<std::string> Numbered(int from, int count, const std::string& tag = "#M") {
        std::vector<std::string> texts;
        for (int i = from; i < from + count; ++i)
            texts.push_back(tag + "text " + std::to_string(i));
        return texts;
    }
    // Only hands the texts over; they may still be queued on return, so callers flush or close the
    // store before reading the file.
    static void KeepAll(Store& store, const std::vector<std::string>& texts) {
        for (const std::string& text : texts)
            store.Keep(text, true);
    }
    std::vector<std::string> AsideFiles() const {
        std::vector<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(dir_.Path())) {
            std::string name = file.path().filename().string();
            // Its write-ahead log, when there is one, goes along with it.
            if (name.find(".corrupt-") != std::string::npos && !name.ends_with("-wal"))
                names.push_back(name);
        }
        return names;
    }

    TempDir dir_;
    // Grows over the whole test and across all stores opened in it, unless the test clears it.
    std::vector<std::string> reports_;
};

// Another program's connection to the same file.
class Connection {
  public:
    explicit Connection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    // Closing rolls back a transaction still open, so a lock taken with BEGIN EXCLUSIVE does not
    // outlast this object.
    ~Connection() { sqlite3_close(db_); }
    // Runs several statements separated by semicolons in turn, stopping at the first error, and
    // returns SQLite's result code.
    int Exec(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* db_ = nullptr;
};

TEST_F(StoreTest, KeepsEveryByteTagAndOrderAcrossARestart) {
    // The text with a zero byte needs the s suffix: a plain literal would be cut at the zero when
    // made into a string. The others try an empty body, bytes that are not UTF-8, line breaks and
    // a long body.
    const std::vector<std::string> texts = {
        "#MAlpha: hello",
        "#PAlpha: for Beta only",
        "#M",
        "#MZero\0inside"s,
        "#M\xcf\xf0\xe8\xe2\xe5\xf2 in 1251",
        "#Mline\r\nbreaks\r\n",
        "#M" + std::string(100000, 'x'),
    };
    // Taken before the first Keep, so that it is a lower bound for the stored times checked below.
    int64_t before = history::NowMilliseconds();
    {
        auto store = Open();
        KeepAll(*store, texts);
        // The false flag makes the row carry the node "room"; texts kept with true have an empty
        // node.
        store->Keep("#Mfrom another server", false);
        store->Flush();
        EXPECT_EQ(store->Stored(), texts.size() + 1);
        EXPECT_EQ(store->Lost(), 0u);
    }
    std::vector<std::string> expected = texts;
    expected.push_back("#Mfrom another server");
    EXPECT_EQ(Messages(), expected);

    Reader reader(Path());
    std::vector<Entry> entries = reader.Before(std::nullopt, 100);
    ASSERT_EQ(entries.size(), expected.size());
    EXPECT_EQ(entries.front().node, "");
    EXPECT_EQ(entries.back().node, "room");
    EXPECT_GE(entries.front().time, before);
    EXPECT_LE(entries.back().time, history::NowMilliseconds());

    // A second run goes on where the first stopped.
    {
        auto store = Open();
        store->Keep("#Mafter the restart", true);
        store->Flush();
    }
    expected.push_back("#Mafter the restart");
    EXPECT_EQ(Messages(), expected);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(reports_.empty()) << reports_.front();
}

TEST_F(StoreTest, PagesBackwardsByIdUntilNothingIsLeft) {
    auto store = Open();
    KeepAll(*store, Numbered(0, 250));
    store->Flush();

    Reader reader(Path());
    std::vector<std::string> seen;
    std::optional<int64_t> before;
    std::vector<std::size_t> pages;
    for (;;) {
        // With 250 rows the pages hold 100, 100 and 50, and the fourth call returns the empty page
        // that ends the loop.
        std::vector<Entry> page = reader.Before(before, 100);
        if (page.empty())
            break;
        pages.push_back(page.size());
        // Each page is oldest first, so walking it backwards and inserting at the front puts the
        // whole page, in order, ahead of the newer ones.
        for (auto entry = page.rbegin(); entry != page.rend(); ++entry)
            seen.insert(seen.begin(), entry->message);
        for (std::size_t i = 1; i < page.size(); ++i)
            EXPECT_LT(page[i - 1].id, page[i].id);
        // The bound is exclusive: the row with this id is not returned again, so no text shows up
        // twice in seen.
        before = page.front().id;
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(seen, Numbered(0, 250));
}

// The relay's thread reads while the writer stores: every read, whenever it
// falls (queued, being written, committed), ends with the text just kept,
// with every earlier one once, in order, under ids that do not change.
TEST_F(StoreTest, AReaderBesideTheStoreSeesEveryKeptTextWithoutWaiting) {
    auto store = Open();
    // Fifty texts beforehand make even the first page full: at i = 50 it spans texts 31 to 50, and
    // text 30 lies just before it.
    KeepAll(*store, Numbered(0, 50));
    store->Flush();
    // Given the store, the reader also sees texts that are still queued. The loop below therefore
    // never flushes.
    Reader reader(Path(), store.get());
    std::map<std::string, int64_t> ids;
    for (int i = 50; i < 2050; ++i) {
        store->Keep("#Mtext " + std::to_string(i), true);
        std::vector<Entry> page = reader.Before(std::nullopt, 20);
        std::vector<std::string> messages;
        for (const Entry& entry : page) {
            messages.push_back(entry.message);
            // emplace leaves a known message as it is and returns the id first seen, so the check
            // fails if an id changes while its text moves from the queue into the file.
            auto [known, added] = ids.emplace(entry.message, entry.id);
            ASSERT_EQ(known->second, entry.id) << entry.message << " changed its id";
        }
        ASSERT_EQ(messages, Numbered(i - 19, 20));
        for (std::size_t k = 1; k < page.size(); ++k)
            ASSERT_LT(page[k - 1].id, page[k].id);
        // The page before the oldest shown joins it with nothing between.
        std::vector<Entry> earlier = reader.Before(page.front().id, 1);
        ASSERT_EQ(earlier.size(), 1u);
        ASSERT_EQ(earlier.front().message, "#Mtext " + std::to_string(i - 20));
    }
    // Closing writes out what still waits, so the plain reader below finds all 2050 rows. Texts 0
    // to 30 were on no page, so for them the id is compared with itself.
    store.reset();
    // What was read before it was stored is what the file holds.
    for (const Entry& entry : Reader(Path()).Before(std::nullopt, 3000))
        ASSERT_EQ(ids.count(entry.message) ? ids[entry.message] : entry.id, entry.id);
}

// Ids are handed out when a text is kept; one that another program took in
// the meantime is not a reason to lose the text.
TEST_F(StoreTest, IdsTakenByAnotherProgramAreSkippedAndNothingIsLost) {
    auto store = Open();
    store->Keep("#Mfirst", true);
    store->Flush();
    {
        Connection other(Path());
        // The planted rows get ids 2 and 3, the ones that would come next after "#Mfirst".
        ASSERT_EQ(other.Exec("INSERT INTO texts(time, node, tag, body) VALUES(0, '', '#M', "
                             "'planted 1'), (0, '', '#M', 'planted 2')"),
                  SQLITE_OK);
    }
    KeepAll(*store, {"#Msecond", "#Mthird"});
    store->Flush();
    EXPECT_EQ(store->Lost(), 0u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"#Mfirst", "#Mplanted 1", "#Mplanted 2",
                                                    "#Msecond", "#Mthird"}));
    store.reset();
    // A restart goes on after the largest id, deleted ones included.
    {
        Connection other(Path());
        // In SQLite a blob never equals a text, so the cast lets the comparison match a body
        // stored as a blob.
        ASSERT_EQ(other.Exec("DELETE FROM texts WHERE CAST(body AS TEXT) = 'third'"), SQLITE_OK);
    }
    // This is the id of "#Msecond", since "#Mthird", one higher, was just deleted.
    int64_t last = Reader(Path()).Before(std::nullopt, 1).front().id;
    store = Open();
    store->Keep("#Mafter", true);
    store.reset();
    std::vector<Entry> entries = Reader(Path()).Before(std::nullopt, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().message, "#Mafter");
    // last + 1 belonged to the deleted text and is not used again, so the new one gets last + 2.
    EXPECT_EQ(entries.front().id, last + 2);
}

// The window and a daemon started from one folder share its history file.
TEST_F(StoreTest, TwoStoresWritingOneFileAtOnceLoseNothing) {
    auto first = Open();
    auto second = Open();
    // A batch each, so that the two writers take turns with the file.
    constexpr int kEach = 300;
    // The thread touches only second and the main thread only first until the join, so each store
    // has a single caller at a time.
    std::thread other([&] {
        for (int i = 0; i < kEach; ++i) {
            second->Keep("#Mb" + std::to_string(i), true);
            second->Flush();
        }
    });
    for (int i = 0; i < kEach; ++i) {
        first->Keep("#Ma" + std::to_string(i), true);
        first->Flush();
    }
    other.join();
    first->Flush();
    second->Flush();
    EXPECT_EQ(first->Lost() + second->Lost(), 0u);
    // The limit of 900 is above the 600 rows expected, so duplicates would show in the count
    // instead of being cut off.
    std::vector<std::string> stored = Messages({}, 3 * kEach);
    EXPECT_EQ(stored.size(), 2u * kEach);
    // Each store's texts keep their order among themselves.
    for (char who : {'a', 'b'}) {
        int next = 0;
        for (const std::string& message : stored) {
            // In "#Ma17" index 2 is the writer and the rest its number. next moves on only at the
            // number it waits for, so a missing or misplaced text leaves it below 300.
            if (message[2] == who && message.substr(3) == std::to_string(next))
                ++next;
        }
        EXPECT_EQ(next, kEach) << who;
    }
}

TEST_F(StoreTest, ReadingAMissingFileGivesNothingAndCreatesNothing) {
    Reader reader(Path());
    // A missing file counts as an empty history, not as an error.
    EXPECT_TRUE(reader.Before(std::nullopt, 100).empty());
    EXPECT_EQ(reader.Error(), "");
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(StoreTest, SinceGivesTheTextsFromThatTimeOn) {
    {
        auto store = Open();
        KeepAll(*store, Numbered(0, 3));
        store->Flush();
    }
    {
        Connection other(Path());
        // Times are set by hand because texts kept in a row may share a millisecond. In a fresh
        // file the three rows have ids 1 to 3.
        ASSERT_EQ(other.Exec("UPDATE texts SET time = 1000 WHERE id = 1;"
                             "UPDATE texts SET time = 2000 WHERE id = 2;"
                             "UPDATE texts SET time = 3000 WHERE id = 3;"),
                  SQLITE_OK);
    }
    Reader reader(Path());
    std::vector<std::string> since;
    // The starting time is inclusive: the row at exactly 2000 is given, the one at 1000 is not.
    ASSERT_TRUE(reader.Since(2000, [&](const Entry& entry) { since.push_back(entry.message); }));
    EXPECT_EQ(since, (std::vector<std::string>{"#Mtext 1", "#Mtext 2"}));
}

TEST_F(StoreTest, RetentionKeepsTheNewestByCountAndByAge) {
    {
        auto store = Open();
        KeepAll(*store, Numbered(0, 3));
        store->Flush();
    }
    // Texts older than the age limit, as a store of last month left them.
    int64_t old = history::NowMilliseconds() - 3LL * 24 * 3600 * 1000;
    {
        Connection other(Path());
        ASSERT_EQ(other.Exec("UPDATE texts SET time = " + std::to_string(old)), SQLITE_OK);
    }
    Settings settings;
    settings.keep = 5;
    settings.days = 2;
    auto store = Open(settings);
    // Texts 0 to 2 are three days old and past the two-day limit. Of the new texts 3 to 10 the
    // count limit of five leaves 6 to 10.
    KeepAll(*store, Numbered(3, 8));
    // Retention runs at most once a second, and the texts may come in
    // several batches; the last one before closing applies it in any case.
    store.reset();
    EXPECT_EQ(Messages(), Numbered(6, 5));
}

// A file that is not a database, and one whose pages were damaged.
TEST_F(StoreTest, UnusableFileIsMovedAsideAndAFreshOneStarted) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;
    };
    const Case cases[] = {
        {"not a database",
         [](const std::string& path) { WriteFile(path, std::string(8192, 'z')); }},
        {"damaged pages",
         [this](const std::string& path) {
             {
                 auto store = Open();
                 KeepAll(*store, Numbered(0, 2000));
                 store->Flush();
             }
             std::string bytes = ReadFile(path);
             // Makes sure there are many pages to damage, and keeps the unsigned subtraction below
             // from wrapping round.
             ASSERT_GT(bytes.size(), 40000u);
             // Flips bits in every 97th byte but leaves the first 8192 bytes alone, so the file
             // still begins like a database and the damage lies further in.
             for (std::size_t i = 8192; i < bytes.size() - 4096; i += 97)
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
             WriteFile(path, bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an empty folder and an empty report list, the moved file and the lines of the
        // first case would satisfy the checks of the second.
        std::filesystem::remove_all(dir_.Path());
        std::filesystem::create_directory(dir_.Path());
        reports_.clear();
        c.spoil(Path());
        std::string spoiled = ReadFile(Path());
        Reader reader(Path());
        // Makes the reader touch the spoiled file before the store replaces it; the last check of
        // the loop then shows that it finds the new one.
        reader.Before(std::nullopt, 10);

        auto store = Open();
        store->Keep("#Mfirst in the fresh file", true);
        store->Flush();
        EXPECT_TRUE(WaitReport(*store, "is not a usable database"));
        EXPECT_TRUE(WaitReport(*store, "starting a fresh one"));
        std::vector<std::string> aside = AsideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0].starts_with("history.sqlite.corrupt-2"));
        // The moved file must hold the very bytes it had, so nothing in it is repaired or lost on
        // the way.
        EXPECT_EQ(ReadFile(dir_.File(aside[0])), spoiled);
        store.reset();
        EXPECT_EQ(Messages(), std::vector<std::string>{"#Mfirst in the fresh file"});
        EXPECT_EQ(reader.Before(std::nullopt, 10).size(), 1u)
            << "a reader open before reads the new file";
    }
}

TEST_F(StoreTest, FullDiskLosesTextsWithALineAndStoringResumes) {
    auto store = Open();
    store->Keep("#Mbefore", true);
    store->Flush();
    {
        // A body of 200000 bytes cannot fit into 4096 more. The limit object ends with this block,
        // before the next text is kept.
        FileSizeLimit limit(std::filesystem::file_size(Path()) + 4096);
        KeepAll(*store, {"#M" + std::string(200000, 'a')});
        store->Flush();
        EXPECT_EQ(store->Lost(), 1u);
        EXPECT_TRUE(WaitReport(*store, "1 text not stored in " + Path()));
    }
    store->Keep("#Mafter", true);
    store->Flush();
    EXPECT_TRUE(WaitReport(*store, "storing texts in " + Path() + " again"));
    // The text that failed is given up, not tried again once there is room.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"#Mbefore", "#Mafter"}));
}

TEST_F(StoreTest, LockedFileLosesTextsAtMostOneLineASecondAndResumes) {
    auto store = Open();
    store->Keep("#Mbefore", true);
    store->Flush();
    Connection other(Path());
    // Holds SQLite's write lock until the COMMIT below, so the store's writes fail meanwhile while
    // its queue still takes texts.
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    // Kept while the file is locked: the keeping never waits, whatever
    // the writer meets.
    auto start = std::chrono::steady_clock::now();
    // Twenty rounds of 100 texts spread the 2000 over at least a second, so that the
    // one-line-a-second limit has something to hold back.
    for (int i = 0; i < 20; ++i) {
        KeepAll(*store, Numbered(i * 100, 100));
        std::this_thread::sleep_for(50ms);
    }
    auto keeping = std::chrono::steady_clock::now() - start;
    // Comes after the time is taken because Flush does wait for the writer, which may be waiting
    // for the lock.
    store->Flush();
    EXPECT_EQ(store->Lost(), 2000u);
    EXPECT_TRUE(WaitReport(*store, "database is locked"));
    // Two seconds of failures make at most three lines.
    std::size_t lines = reports_.size();
    EXPECT_LE(lines, 4u);
    // The sleeps alone take a second, which leaves 1.5 seconds for 2000 calls of Keep.
    EXPECT_LT(keeping, 1500ms + 20 * 50ms);

    ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
    store->Keep("#Mafter", true);
    store->Flush();
    EXPECT_TRUE(WaitReport(*store, "again"));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"#Mbefore", "#Mafter"}));
    // Every text lost was counted in some line.
    uint64_t counted = 0;
    for (const std::string& line : reports_) {
        std::size_t at = line.find(" text");
        // The number starts after the nine characters of "history: ". In "history: 12 texts not
        // stored" the space before "text" is at 11, so two characters are read. Requiring "not
        // stored" leaves out the line about storing again, which has no number there.
        if (line.starts_with("history: ") && at != std::string::npos &&
            line.find("not stored") != std::string::npos)
            counted += std::stoull(line.substr(9, at - 9));
    }
    EXPECT_EQ(counted, 2000u);
}

TEST_F(StoreTest, QueuePastItsLimitCountsWhatItDrops) {
    auto store = Open();
    store->Flush();
    Connection other(Path());
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    Settings settings;
    settings.queueLimit = 10;
    auto small = Open(settings);
    KeepAll(*small, Numbered(0, 5000));
    small->Flush();
    // Texts dropped at the limit of ten and texts whose write failed on the lock go into the same
    // count, so together they make up all 5000.
    EXPECT_EQ(small->Lost(), 5000u);
    EXPECT_TRUE(WaitReport(*small, "not stored"));
    ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
}

TEST_F(StoreTest, AFileThatCannotBeCreatedIsReportedAndNothingElseHappens) {
    WriteFile(dir_.File("plain"), "a file, not a folder");
    Settings settings;
    // A plain file stands where the folder should be, so the database cannot be opened or created
    // at this path.
    settings.path = dir_.File("plain/history.sqlite");
    Store store(settings, [this](const std::string& line) { reports_.push_back(line); });
    store.Keep("#Mnowhere to go", true);
    store.Flush();
    EXPECT_EQ(store.Lost(), 1u);
    // The line names the step that failed, here the opening, after the path.
    EXPECT_TRUE(WaitReport(store, "1 text not stored in " + settings.path + ": open"));
}

} // namespace
} // namespace test
