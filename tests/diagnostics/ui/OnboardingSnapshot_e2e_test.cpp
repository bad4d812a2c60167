// The real tolvane binary with the onboarding picture switch: the tour's report, its pictures at
// two scales, and a folder nothing can be written to.
#include "platform/UserDefaults.h"
#include "support/AppE2E.h"
#include "support/TestPlatform.h"

#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// The order the tour must report its changes in: forward one step at a time to 8, then back to 6,
// 5 and 4, with 8->6 passing over 7. That makes twelve entries, and entry i also labels settled[i]
// when two runs are compared.
const QStringList kChanges { "0->0", "0->1", "1->2", "2->3", "3->4", "4->5", "5->6", "6->7", "7->8", "8->6", "6->5",
    "5->4" };
// One picture per step, numbered from 1 while the changes count steps from 0, so step 8 is
// "9-ready.png".
const QStringList kStepFiles { "1-welcome.png", "2-permissions.png", "3-shortcut.png", "4-clipboard.png",
    "5-appearance.png", "6-language.png", "7-model.png", "8-practice.png", "9-ready.png" };

// What one run of the app left behind, already parsed, so that two runs can be compared with each
// other.
struct Tour {
    QStringList lines; // the "qxonb" lines
    // All of standard error, other output included, for the failure messages.
    QString said;
    // Per change, the probe's answers (edge, content) once it settled.
    std::vector<std::pair<int, int>> settled;
};

class OnboardingSnapshotE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useQuietApp(platform());
    }
    void TearDown() override
    {
        // The process ends before the platform it was started under is taken down.
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }

    // Runs the tour to its end and parses its standard error. The checks in here are EXPECTs,
    // because an ASSERT cannot be used in a function that returns a value; a failed run therefore
    // still gives a Tour, and the caller must check lines before using first() or last().
    Tour run(const QString& folder, const QString& scale = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without a scale the app gets the variable as the test's own environment has it.
        if (!scale.isEmpty())
            environment.insert("QT_SCALE_FACTOR", scale);
        app.setProcessEnvironment(environment);
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setArguments({ "-QXOnboardingSnapshotDir", folder, "-QXClipboardRoot", clipboardRoot.path() });
        app.start();
        EXPECT_TRUE(app.waitForStarted(10000));
        EXPECT_TRUE(app.waitForFinished(120000)) << "the tour did not end";
        EXPECT_EQ(app.exitCode(), 0);
        Tour tour;
        tour.said = QString::fromUtf8(app.readAllStandardError());
        tour.lines = tour.said.split(u'\n').filter(QRegularExpression("^qxonb "));
        const QRegularExpression change("^qxonb (\\d+->\\d+) (.*)$");
        // Takes only the sample at 500, the last one on a change line: "500:60/120" gives edge 60
        // and content 120. Negative answers are read as numbers too.
        const QRegularExpression last("^500:(-?\\d+)/(-?\\d+)$");
        for (const QString& line : tour.lines) {
            const auto m = change.match(line);
            if (!m.hasMatch())
                continue;
            const QStringList samples = m.captured(2).split(u' ');
            const auto settled = last.match(samples.last());
            // A last sample of another form is stored as -2/-2 rather than left out, so settled
            // keeps one entry per change line and its indexes stay in step with kChanges. The -2
            // then fails the lower bound on the edge.
            tour.settled.emplace_back(settled.hasMatch() ? settled.captured(1).toInt() : -2,
                settled.hasMatch() ? settled.captured(2).toInt() : -2);
        }
        return tour;
    }

    // Shared by all runs within one test, so a second run starts on the clipboard folder the first
    // one left.
    QTemporaryDir clipboardRoot;
    QProcess app;
};

TEST_F(OnboardingSnapshotE2ETest, TheTourReportsEveryChangeAndPicturesEveryStepAlikeAtBothScales)
{
    QTemporaryDir pictures;
    const Tour tour = run(pictures.path());
    ASSERT_FALSE(tour.lines.isEmpty()) << tour.said.toStdString();
    EXPECT_EQ(tour.lines.first(), "qxonb window=560x720 content=560x720 min=(560.0, 720.0)");
    EXPECT_EQ(tour.lines.last(), "qxonb done");

    // Nine samples must be there in this order. The first and last must be number pairs, while
    // those between may hold any text without blanks. A line that breaks the form adds nothing to
    // changes, and the comparison with kChanges then fails.
    const QRegularExpression change(
        R"(^qxonb (\d+->\d+) 0:-?\d+/-?\d+ 16:\S+ 33:\S+ 66:\S+ 100:\S+ 150:\S+ 220:\S+ 320:\S+ 500:-?\d+/-?\d+$)");
    QStringList changes;
    for (const QString& line : tour.lines) {
        if (const auto m = change.match(line); m.hasMatch())
            changes << m.captured(1);
    }
    EXPECT_EQ(changes, kChanges) << tour.said.toStdString();
    // Twelve fit lines, as many as there are changes. Whether a step fits or scrolls is left open;
    // the window size is not.
    EXPECT_EQ(tour.lines.filter(QRegularExpression(R"(^qxonb fit \d doc=\d+ viewport=\d+ originY=\d+ insetTop=0 )"
                                                   R"((FITS|SCROLLS) window=560x720$)"))
                  .size(),
        12)
        << tour.said.toStdString();
    // The settled page has a rule under the step rail and content under it.
    for (const auto& [edge, content] : tour.settled) {
        EXPECT_GT(edge, 44);
        EXPECT_GT(content, edge);
    }

    // Each step is pictured once, and the first change halfway, before its line.
    QStringList wrote;
    for (const QString& line : tour.lines) {
        // The prefix is 12 characters long, so mid(12) leaves just the path.
        if (line.startsWith("qxonb wrote "))
            wrote << line.mid(12);
    }
    QStringList expected;
    for (const QString& name : kStepFiles)
        expected << pictures.filePath(name);
    // Puts the halfway picture between the welcome and the permissions picture, which makes ten
    // files in all.
    expected.insert(1, pictures.filePath("transition-mid.png"));
    EXPECT_EQ(wrote, expected);
    // The pattern has to match a whole line. A missing change line gives index -1 and fails the
    // comparison as well.
    EXPECT_LT(tour.lines.indexOf("qxonb wrote " + pictures.filePath("transition-mid.png")),
        tour.lines.indexOf(QRegularExpression("qxonb 0->1 .*")));
    for (const QString& path : expected)
        EXPECT_EQ(QImageReader(path).read().size(), QSize(560, 720)) << path.toStdString();

    // At twice the pixels the pictures double and the probe's answers stay within a point. The
    // display is then 640 × 400 points: the window is as high as that, and its steps scroll.
    QTemporaryDir doubled;
    // The same QProcess is started again, which is possible because the first run has finished.
    const Tour large = run(doubled.path(), "2");
    EXPECT_EQ(large.lines.last(), "qxonb done") << large.said.toStdString();
    // The width is 560 × 2 = 1120 pixels and the height 400 × 2 = 800, not 1440, because the
    // window is cut to the display.
    for (const QString& name : kStepFiles)
        EXPECT_EQ(QImageReader(doubled.filePath(name)).read().size(), QSize(1120, 800)) << name.toStdString();
    // Must hold before the loop, which uses one index for both vectors.
    ASSERT_EQ(large.settled.size(), tour.settled.size());
    for (std::size_t i = 0; i < tour.settled.size(); ++i) {
        SCOPED_TRACE(kChanges.value(qsizetype(i)).toStdString());
        EXPECT_NEAR(large.settled[i].first, tour.settled[i].first, 1);
        EXPECT_NEAR(large.settled[i].second, tour.settled[i].second, 1);
    }
}

TEST_F(OnboardingSnapshotE2ETest, PicturesThatCannotBeWrittenAreReportedAsFailed)
{
    const Tour tour = run(QStringLiteral("/proc/tolvane-onboarding"));
    ASSERT_FALSE(tour.lines.isEmpty()) << tour.said.toStdString();
    EXPECT_EQ(tour.lines.last(), "qxonb done");
    EXPECT_TRUE(tour.lines.filter("qxonb wrote").isEmpty()) << tour.said.toStdString();
    // Nine steps and the halfway picture make ten failures, one for each picture that would have
    // been written.
    EXPECT_EQ(tour.lines.filter(QRegularExpression("^qxonb write failed /proc/tolvane-onboarding/\\S+\\.png$")).size(), 10)
        << tour.said.toStdString();
    // The probe does not depend on the pictures: all twelve changes are still sampled when no file
    // can be written.
    EXPECT_EQ(tour.settled.size(), 12u);
}

} // namespace
} // namespace tolvane
