// The real tolvane binary with the clipboard-panel picture switches: the panel with demo items in
// both appearances, and a folder nothing can be written to.
#include "clipboard/ClipboardHistoryStore.h"
#include "platform/UserDefaults.h"
#include "support/AppE2E.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Average brightness from 0 (black) to 255 (white), with each pixel weighted alike through qGray.
// A null image, such as one whose file is missing, gives 0 instead of a division by zero.
double meanGrey(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    // The width is made a double first, so the pixel count is not worked out in int.
    return image.isNull() ? 0 : sum / (double(image.width()) * image.height());
}

// Each test has its own clipboard and picture folders, so the history starts empty and a picture
// found there comes from this test's run.
class PanelSnapshotE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useQuietApp(platform());
    }
    void TearDown() override
    {
        // The app is ended first, while the platform it was started under still stands.
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }

    // Runs the app with the switches to its end; answers its "qxsnap" lines.
    QStringList run(const QStringList& switches)
    {
        // The clipboard root is added to every run, which keeps the app's history inside the
        // test's own folder.
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setArguments(switches + QStringList { "-QXClipboardRoot", clipboardRoot.path() });
        app.start();
        EXPECT_TRUE(app.waitForStarted(10000));
        EXPECT_TRUE(app.waitForFinished(90000)) << "the run did not end";
        // Checked along with the exit code, which means something only after a normal exit.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        // Kept in the fixture, so that a failing check in the test can print everything the app
        // wrote and not just the filtered lines.
        said = QString::fromUtf8(app.readAllStandardError());
        return said.split(u'\n').filter(QRegularExpression("^qxsnap "));
    }

    QTemporaryDir clipboardRoot;
    QTemporaryDir pictures;
    QProcess app;
    QString said;
};

TEST_F(PanelSnapshotE2ETest, DemoItemsGiveThePanelInBothAppearancesWithFourPreviewsEach)
{
    const QString folder = pictures.path();
    const QStringList lines = run({ "-QXSnapshotPanel", folder, "-QXSnapshotDemo", "YES" });
    ASSERT_FALSE(lines.isEmpty()) << said.toStdString();
    EXPECT_EQ(lines.last(), "qxsnap done") << said.toStdString();

    // The placement must be the first line reported. Captures 1 and 2 are the mouse, 3 to 6 the
    // frame as x, y, width and height, so "frame=10,20,300,400" gives a panel size of 300 × 400
    // from captures 5 and 6.
    const auto placement = QRegularExpression(
        R"(^qxsnap placement mouse=(\S+),(\S+) frame=(\S+),(\S+),(\S+),(\S+) visible=\S+ inside=(true|false)$)")
                               .match(lines.first());
    ASSERT_TRUE(placement.hasMatch()) << lines.first().toStdString();
    const QSize panelSize(placement.captured(5).toDouble(), placement.captured(6).toDouble());
    ASSERT_FALSE(panelSize.isEmpty());
    // Both the first opening and the reopening must report exactly one line with the search field
    // focused and the panel holding the keyboard. Where the mouse is does not matter.
    for (const char* label : { "open", "reopen" }) {
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^qxsnap %1 scrollFromTop=\\d+ searchFocused=true "
                                                                 "key=true mouse=\\d+,\\d+ mouseInside=(true|false)$")
                                                      .arg(label)))
                      .size(),
            1)
            << label << "\n" << said.toStdString();
    }
    EXPECT_EQ(lines.filter(QRegularExpression("^qxsnap scrolled to \\d+ of \\d+$")).size(), 1);

    // Every picture line names a file of the size it reports.
    QStringList written;
    // The path is matched up to the first blank, so a folder with a blank in its name would not be
    // recognised.
    const QRegularExpression wrote("^qxsnap wrote (\\S+) (\\d+)x(\\d+)$");
    for (const QString& line : lines) {
        const auto m = wrote.match(line);
        if (!m.hasMatch())
            continue;
        written << QFileInfo(m.captured(1)).fileName();
        const QImage picture = QImageReader(m.captured(1)).read();
        EXPECT_EQ(picture.size(), QSize(m.captured(2).toInt(), m.captured(3).toInt())) << line.toStdString();
        // Panel pictures must also have the size from the placement line. Previews have sizes of
        // their own and are held only to what their line reports.
        if (written.last().startsWith("clip-panel-"))
            EXPECT_EQ(picture.size(), panelSize) << line.toStdString();
    }
    // Four panel pictures and four previews in each appearance. Order and further pictures are not
    // checked.
    for (const char* name : { "clip-panel-top.png", "clip-panel-scrolled.png", "clip-panel-reopen.png",
             "clip-panel-dark.png", "preview-mixed-light.png", "preview-image-light.png", "preview-image-tall-light.png",
             "preview-text-long-light.png", "preview-mixed-dark.png", "preview-image-dark.png",
             "preview-image-tall-dark.png", "preview-text-long-dark.png" })
        EXPECT_TRUE(written.contains(name)) << name << "\n" << said.toStdString();
    EXPECT_TRUE(lines.filter("write failed").isEmpty());

    const double light = meanGrey(QImage(folder + "/clip-panel-reopen.png"));
    const double dark = meanGrey(QImage(folder + "/clip-panel-dark.png"));
    // The dark picture must be darker by more than 40 of the 255 grey levels: with a light mean of
    // 200, the dark one has to stay under 160. A light picture that is missing counts as 0 and
    // fails.
    EXPECT_LT(dark + 40, light) << "light " << light << ", dark " << dark;
    EXPECT_LT(meanGrey(QImage(folder + "/preview-text-long-dark.png")) + 40,
        meanGrey(QImage(folder + "/preview-text-long-light.png")));

    // The demo items joined the history in use.
    QFile index(clipboardRoot.filePath("index.json"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    // The folder was empty before the run, so four entries are the demo items and nothing else.
    EXPECT_EQ(QJsonDocument::fromJson(index.readAll()).array().size(), 4);
}

TEST_F(PanelSnapshotE2ETest, PicturesThatCannotBeWrittenAreReportedAsFailed)
{
    // Not even root can make a folder under /proc.
    const QString folder = QStringLiteral("/proc/tolvane-pictures");
    // Without the demo switch the history stays empty, which leaves just the panel pictures to
    // attempt.
    const QStringList lines = run({ "-QXSnapshotPanel", folder });
    ASSERT_FALSE(lines.isEmpty()) << said.toStdString();
    EXPECT_EQ(lines.last(), "qxsnap done");
    EXPECT_TRUE(lines.filter("qxsnap wrote").isEmpty()) << said.toStdString();
    // An empty history has no previews to picture.
    const QStringList failed = lines.filter(QRegularExpression("^qxsnap write failed /proc/tolvane-pictures/"));
    // The whole list is compared, so a missing, repeated or reordered failure line shows up too.
    EXPECT_EQ(failed,
        (QStringList { "qxsnap write failed /proc/tolvane-pictures/clip-panel-top.png",
            "qxsnap write failed /proc/tolvane-pictures/clip-panel-scrolled.png",
            "qxsnap write failed /proc/tolvane-pictures/clip-panel-reopen.png",
            "qxsnap write failed /proc/tolvane-pictures/clip-panel-dark.png" }))
        << said.toStdString();
}

} // namespace
} // namespace tolvane
