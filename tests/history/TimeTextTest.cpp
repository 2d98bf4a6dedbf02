/*
 * Checks how written times become epoch milliseconds and how such a moment is written back as
 * text. The fixture pins the process time zone to Europe/Berlin, so forms without an offset read
 * the same on every machine, and puts the old zone back after each test. Most accepted forms must
 * meet at one moment, 22:15 UTC and 23:15 in Berlin.
 */
#include "history/TimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace test {

namespace {

// 2026-12-15 22:15:00 UTC.
constexpr int64_t kMoment = 1797372900000;

class TimeTextTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Copied, since the setenv below may overwrite the text getenv points to.
        saved_ = zone ? zone : "";
        hadZone_ = zone != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    // Tells an unset TZ from an empty one, which are restored differently.
    bool hadZone_ = false;
};

TEST_F(TimeTextTest, ReadsTheDocumentedForms) {
    // One hour after the moment, so "-1h", "-60m" and "-3600s" all lead back to it.
    const int64_t now = kMoment + 3600 * 1000;
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"2026-12-15T22:15:00Z", kMoment},
        {"2026-12-15T22:15Z", kMoment},
        {"2026-12-15T23:15:00+01:00", kMoment},
        {"2026-12-15T17:15:00-0500", kMoment},
        {"2026-12-15T23:15:00", kMoment},
        {"2026-12-15 23:15", kMoment},
        {"2026-12-15", kMoment - (23 * 3600 + 15 * 60) * 1000LL},
        {"-1h", kMoment},
        {"-60m", kMoment},
        {"-3600s", kMoment},
        {"-1d", now - 24 * 3600 * 1000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(history::ParseTime(c.text, now), c.expected);
    }
}

TEST_F(TimeTextTest, RefusesWhatIsNotATime) {
    for (const char* text :
         {"", "yesterday", "1h", "-h", "-1w", "--1h", "2026-13-01", "2026-12-15T25:00",
          "2026-12-15T22:15:00+1", "2026-12-15X22:15", "2026-12-15T22:15:00 Z", "2026/12/15"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(history::ParseTime(text, kMoment), std::nullopt);
    }
}

TEST_F(TimeTextTest, FileStampIsUtcAndLocalTextFollowsTheZone) {
    EXPECT_EQ(history::FileTimeStamp(kMoment), "20261215T221500");
    EXPECT_EQ(history::LocalTimeText(kMoment), "2026-12-15 23:15:00");
}

} // namespace
} // namespace test
