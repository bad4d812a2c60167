/*
 * Checks how user defaults switch a performance run on, how such a run collects and prints its
 * figures, and what the synthetic pictures contain. The switch and pace tests share PerfSuite's
 * static state, so their fixture resets it and puts in a fake pasteboard before each test. Gaps
 * between ticks come from the test clock, which the tests advance by hand, so the expected figures
 * are exact. The picture tests need no platform: they decode the PNG bytes or walk through the
 * chunks.
 */
#include "diagnostics/PerfSuite.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "support/FakePasteboard.h"
#include "support/TestPlatform.h"

#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

class PerfSuiteTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Pace samples and render counts are static and would otherwise carry over from one test
        // to the next.
        PerfSuite::resetForTesting();
        platform().pasteboard = std::make_shared<test::FakePasteboard>();
    }
    UserDefaults& defaults() { return *platform().defaults; }
};

TEST_F(PerfSuiteTest, RunSwitches)
{
    EXPECT_FALSE(PerfSuite::isSpeechOrRecStartRun());
    EXPECT_FALSE(PerfSuite::isMeasuring());

    // Commas alone name no file: no run, and an ordinary session's result goes to the general
    // pasteboard.
    defaults().set(QStringLiteral("QXPerfSpeech"), QStringLiteral(","));
    EXPECT_FALSE(PerfSuite::isSpeechOrRecStartRun());
    EXPECT_TRUE(PerfSuite::speechRunList().isEmpty());
    EXPECT_FALSE(PerfSuite::isMeasuring());
    EXPECT_EQ(PerfSuite::outputPasteboard(), platform().pasteboard);

    defaults().set(QStringLiteral("QXPerfSpeech"), QStringLiteral("a.wav,, b.wav"));
    // Splitting drops the empty item between the two commas but trims nothing, so the second name
    // keeps its leading space.
    EXPECT_EQ(PerfSuite::speechRunList(), (QStringList { QStringLiteral("a.wav"), QStringLiteral(" b.wav") }));
    EXPECT_TRUE(PerfSuite::isMeasuring());

    // The speech switch has to go first, or the check below would pass because of it and say
    // nothing about QXPerfRecStart.
    defaults().remove(QStringLiteral("QXPerfSpeech"));
    defaults().set(QStringLiteral("QXPerfRecStart"), qint64(2));
    EXPECT_TRUE(PerfSuite::isSpeechOrRecStartRun());
}

TEST_F(PerfSuiteTest, LiveDecodingIsOffOnlyWhenTheSwitchIsPresentAndFalse)
{
    // An absent switch must not read as false, or ordinary sessions would lose live decoding.
    EXPECT_FALSE(PerfSuite::liveDecodeDisabled());
    defaults().set(QStringLiteral("QXPerfLive"), true);
    EXPECT_FALSE(PerfSuite::liveDecodeDisabled());
    defaults().set(QStringLiteral("QXPerfLive"), false);
    EXPECT_TRUE(PerfSuite::liveDecodeDisabled());
}

TEST_F(PerfSuiteTest, OutputPasteboardIsPrivateDuringAMeasuredRunWithoutPaste)
{
    EXPECT_EQ(PerfSuite::outputPasteboard(), platform().pasteboard);
    defaults().set(QStringLiteral("QXPerfRecStart"), qint64(1));
    const auto board = PerfSuite::outputPasteboard();
    EXPECT_NE(board, platform().pasteboard);
    EXPECT_EQ(PerfSuite::outputPasteboard(), board); // the same one by name
    // QXPerfPaste wins over the private board although the run is still a measured one.
    defaults().set(QStringLiteral("QXPerfPaste"), true);
    EXPECT_EQ(PerfSuite::outputPasteboard(), platform().pasteboard);
}

TEST_F(PerfSuiteTest, PaceSummaryFigures)
{
    // Sorted, the gaps are 10, 20, 30 and 40: p50 is 30, the upper of the two middle values, p95
    // falls on the largest, and 30 and 40 are the two above 25. The input is out of order on
    // purpose, as the caller need not sort.
    EXPECT_EQ(PerfSuite::paceSummary(QStringLiteral("levels"), { 40, 10, 30, 20 }),
        QStringLiteral("pace levels n=4 p50=30.0 p95=40.0 max=40.0 over25=2"));
    EXPECT_EQ(PerfSuite::paceSummary(QStringLiteral("x"), { 7 }), QStringLiteral("pace x n=1 p50=7.0 p95=7.0 max=7.0 over25=0"));
    EXPECT_TRUE(PerfSuite::paceSummary(QStringLiteral("x"), {}).isEmpty());
}

TEST_F(PerfSuiteTest, PaceTicksRecordOnlyShortGapsWhileMeasuring)
{
    PerfSuite::paceTick(QStringLiteral("levels"));
    clock().advance(0.01);
    PerfSuite::paceTick(QStringLiteral("levels"));
    EXPECT_TRUE(PerfSuite::paceSamples().isEmpty()); // not measuring

    defaults().set(QStringLiteral("QXPerfIdle"), qint64(5));
    PerfSuite::paceTick(QStringLiteral("levels"));
    // A gap of 0.6 s counts as a pause, not as pace, and leaves no sample.
    clock().advance(0.6);
    PerfSuite::paceTick(QStringLiteral("levels"));
    EXPECT_TRUE(PerfSuite::paceSamples().isEmpty());
    clock().advance(0.016);
    PerfSuite::paceTick(QStringLiteral("levels"));
    // The 16 ms are counted from the tick that ended the pause, so a dropped gap still moves the
    // starting point for the next one. The size is asserted because the next line reads element 0.
    ASSERT_EQ(PerfSuite::paceSamples().value(QStringLiteral("levels")).size(), 1u);
    EXPECT_NEAR(PerfSuite::paceSamples().value(QStringLiteral("levels"))[0], 16, 1e-6);

    PerfSuite::countRender(QStringLiteral("island"));
    testing::internal::CaptureStderr();
    PerfSuite::flushPace();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("qxperf pace levels n=1 p50=16.0"), std::string::npos);
    EXPECT_NE(out.find("qxperf counts island=1\n"), std::string::npos);
    // A flush empties both collections, which is why the second flush below has nothing to print.
    EXPECT_TRUE(PerfSuite::paceSamples().isEmpty());
    EXPECT_TRUE(PerfSuite::renderCounts().isEmpty());

    testing::internal::CaptureStderr();
    PerfSuite::flushPace();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PerfSuiteTest, LandingTimeIsTheSecondFieldOfTheLastLandedLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("landed.txt"));
    // Truncates the file for each case, so no line from the case before is left to be found.
    const auto landing = [&](const QByteArray& text) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        file.close();
        return PerfSuite::readLandingTime(path);
    };
    EXPECT_DOUBLE_EQ(landing("landed 12.5 x\n\nother\n"), 12.5);
    // A last landed line without a number gives 0; the reader does not fall back to the valid 12.5
    // above it.
    EXPECT_DOUBLE_EQ(landing("landed 12.5\nlanded \n"), 0);
    EXPECT_DOUBLE_EQ(landing("landed 12.5\nlanded abc\n"), 0);
    EXPECT_DOUBLE_EQ(PerfSuite::readLandingTime(dir.filePath(QStringLiteral("missing"))), 0);
}

TEST(SyntheticImage, TheSameSeedGivesTheSamePictureAndAnotherSeedAnother)
{
    const QByteArray seven = PerfSuite::syntheticImagePNG(1200, 760, 7);
    const QImage picture = QImage::fromData(seven, "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(1200, 760));
    // The whole files are compared, so the encoding has to repeat as exactly as the drawing.
    EXPECT_EQ(PerfSuite::syntheticImagePNG(1200, 760, 7), seven);
    EXPECT_NE(PerfSuite::syntheticImagePNG(1200, 760, 8), seven);
    // Rectangles and text cover the grey page.
    EXPECT_NE(picture.pixel(600, 380), qRgb(245, 245, 245));
    EXPECT_FALSE(QImage::fromData(PerfSuite::syntheticImagePNG(40, 30, 1), "PNG").isNull()) << "too small for text";
    EXPECT_TRUE(PerfSuite::syntheticImagePNG(0, 10, 1).isEmpty());
}

// The chunk types of a PNG file, in order.
QList<QByteArray> pngChunkTypes(const QByteArray& png)
{
    QList<QByteArray> types;
    qsizetype at = 8; // the signature
    // Both the length and the type, 8 bytes together, must lie inside the data before they are
    // read; a cut-off tail ends the walk.
    while (at + 8 <= png.size()) {
        const quint32 length = (quint32(quint8(png[at])) << 24) | (quint32(quint8(png[at + 1])) << 16)
            | (quint32(quint8(png[at + 2])) << 8) | quint32(quint8(png[at + 3]));
        types << png.mid(at + 4, 4);
        // Steps over length, type, data and checksum: 4 + 4 + length + 4. IHDR holds 13 bytes of
        // data, so the walk goes from 8 to 33.
        at += 12 + qsizetype(length);
    }
    return types;
}

TEST(SyntheticImage, CarriesNoTextChunks)
{
    const QList<QByteArray> chunks = pngChunkTypes(PerfSuite::syntheticImagePNG(300, 200, 3));
    // Without this check a list left empty by a failed read would pass the test below.
    ASSERT_TRUE(chunks.contains("IHDR") && chunks.contains("IEND")) << "not read as a PNG";
    for (const char* text : { "tEXt", "zTXt", "iTXt" })
        EXPECT_FALSE(chunks.contains(text)) << text;
}

// Rows holding text: the rectangles are pale (no channel below 160), the text black.
QList<int> rowsWithText(const QImage& picture)
{
    QList<int> rows;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // The darkest channel decides. The limit of 100 lies between black and the palest
            // allowed 160, so a coloured rectangle is not taken for text.
            if (std::min({ qRed(p), qGreen(p), qBlue(p) }) < 100) {
                rows << y;
                // One dark pixel is enough. Leaving the row here lists it once, so the rows stay
                // in rising order and first() and last() are the top and bottom of the ink.
                break;
            }
        }
    }
    return rows;
}

TEST(SyntheticImage, TextLinesStandOnTheirRowCountedFromTheBottomAndNoneFitsAHeightOf80)
{
    EXPECT_TRUE(rowsWithText(QImage::fromData(PerfSuite::syntheticImagePNG(900, 80, 5), "PNG")).isEmpty());

    // One line, standing 40 px above the bottom edge: its ink lies within the line box above it.
    const QList<int> rows = rowsWithText(QImage::fromData(PerfSuite::syntheticImagePNG(900, 100, 5), "PNG"));
    ASSERT_FALSE(rows.isEmpty());
    // In a picture 100 px high the line stands at row 60, and its box reaches up to row 20, so all
    // ink must lie between those rows.
    EXPECT_LE(rows.last(), 100 - 40);
    EXPECT_GE(rows.first(), 100 - 40 - 40);
}

} // namespace
} // namespace tolvane
