/*
 * Compares elapsed-time text, timestamp strings and home-folder shortening with fixed expected
 * values. The timestamp tests share one moment, 09:26:53 in Berlin on 14 March 2025, and name
 * their zones so the machine's own zone can't change the outcome. One test formats that moment,
 * the other parses its text back and compares it in UTC.
 */
#include "app/Formatters.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(Formatters, ElapsedClock)
{
    // Fractions are cut, not rounded, so 59.9 stays 0:59. Hours appear from 3600 on, and a
    // negative time shows as zero.
    const std::pair<double, const char*> cases[] = {
        { 0, "0:00" }, { 59.9, "0:59" }, { 61, "1:01" }, { 3599, "59:59" }, { 3600, "1:00:00" },
        { 36000, "10:00:00" }, { -5, "0:00" }, { 3725.5, "1:02:05" },
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(formatElapsed(seconds), QString::fromLatin1(expected)) << seconds;
}

TEST(Formatters, TimestampsInAPinnedZone)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const QDateTime date(QDate(2025, 3, 14), QTime(9, 26, 53, 412), berlin);

    EXPECT_EQ(folderTimestampFormatter().inZone(berlin).string(date), "2025-03-14T09-26-53");
    EXPECT_EQ(markdownTimestampFormatter().inZone(berlin).string(date), "2025-03-14 09:26:53");
    // No zone is given here, yet the result is in UTC: Berlin is at +01:00 on this date, so 09:26
    // becomes 08:26.
    EXPECT_EQ(isoTimestampFormatter().string(date), "2025-03-14T08:26:53Z");
    EXPECT_EQ(isoTimestampWithFraction(date, berlin), "2025-03-14T09:26:53.412+01:00");
    // St. John's is already on daylight time by then: 08:26 UTC less 2:30 is 05:56.
    EXPECT_EQ(isoTimestampWithFraction(date, QTimeZone("America/St_Johns")), "2025-03-14T05:56:53.412-02:30");
    EXPECT_EQ(isoTimestampWithFraction(date, QTimeZone::utc()), "2025-03-14T08:26:53.412Z");
}

TEST(Formatters, FolderAndIsoNamesReadBack)
{
    const QTimeZone berlin("Europe/Berlin");
    const auto folder = folderTimestampFormatter().inZone(berlin);
    const auto parsed = folder.date("2025-03-14T09-26-53");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toUTC(), QDateTime(QDate(2025, 3, 14), QTime(8, 26, 53), QTimeZone::utc()));
    // A folder name with a counter behind the timestamp has to be refused, not read up to the
    // suffix.
    EXPECT_FALSE(folder.date("2025-03-14T09-26-53-2").has_value());
    EXPECT_FALSE(folder.date("notes").has_value());

    const auto iso = isoTimestampFormatter().date("2025-03-14T08:26:53Z");
    ASSERT_TRUE(iso.has_value());
    EXPECT_EQ(*iso, QDateTime(QDate(2025, 3, 14), QTime(8, 26, 53), QTimeZone::utc()));
}

// "~" stands for home only at a folder boundary.
TEST(Formatters, AbbreviatingHome)
{
    const struct {
        const char* path;
        const char* home;
        const char* expected;
    } rows[] = {
        { "/home/al/Sessions", "/home/al", "~/Sessions" },
        { "/home/al", "/home/al", "~" },
        { "/home/al/Sessions", "/home/al/", "~/Sessions" },
        { "/home/alice/Sessions", "/home/al", "/home/alice/Sessions" },
        { "/srv/Sessions", "/home/al", "/srv/Sessions" },
        { "/home/al/x", "", "/home/al/x" },
        { "/home/al/x", "/", "/home/al/x" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(abbreviatingHome(row.path, row.home), QString::fromUtf8(row.expected)) << row.path << " " << row.home;
}
