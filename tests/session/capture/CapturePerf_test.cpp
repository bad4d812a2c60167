/*
 * Runs region captures against a fake screen grabber and reads stderr to check which stages log
 * timing intervals. Each test sets the switch through the platform's defaults, or leaves it unset,
 * then starts a StderrCapture, then captures, because the log lines of interest come out during
 * the capture. The intervals helper pairs begin and end lines by id, so a stage that starts but
 * does not finish shows up as unequal counts.
 */
#include "app/CapturePerf.h"

#include "app/ExportError.h"
#include "platform/UserDefaults.h"
#include "session/capture/RegionCapture.h"
#include "support/Await.h"
#include "support/FakeScreenCapture.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Each test case runs in a process of its own, so the switch is read afresh by each.
class CapturePerfTest : public PlatformTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, since the tests reach the defaults through platform(). The
        // frames folder is made here because framePath() points inside it.
        PlatformTest::SetUp();
        QDir(dir.path()).mkpath(QStringLiteral("frames"));
    }

    // How many intervals of that name began and how many of them ended, with the same id.
    static std::pair<int, int> intervals(const QString& log, const QString& name)
    {
        const QRegularExpression begin(QStringLiteral("begin %1 id=(\\d+)").arg(name));
        int begun = 0, ended = 0;
        for (auto it = begin.globalMatch(log); it.hasNext();) {
            const QString id = it.next().captured(1);
            ++begun;
            // The space after the id keeps id=1 from matching an end line of id=12. The ms value
            // must be there too, so an end line without a duration is not counted.
            if (log.contains(QRegularExpression(QStringLiteral("end %1 id=%2 ms=[0-9.]+").arg(name, id))))
                ++ended;
        }
        return { begun, ended };
    }

    QString framePath() const { return QDir(dir.path()).filePath(QStringLiteral("frames/01.png")); }

    QTemporaryDir dir;
    FakeScreenCapture capture;
    // Having a mark sends the capture through the composite stage; the stroke spans 50 points each
    // way.
    const QList<AnnotationShape> marks { AnnotationShape { QUuid::createUuid(), AnnotationTool::pen,
        InkColor::named(QStringLiteral("red")), { { 10, 10 }, { 60, 60 } }, std::nullopt } };
};

TEST_F(CapturePerfTest, EveryStageOfAMarkedRegionCaptureIsOneIntervalWhileTheSwitchIsOn)
{
    platform().defaults->set(QStringLiteral("QXCapturePerf"), true);
    StderrCapture log;
    awaitTask(captureRegion(capture, 1, QSizeF(200, 100), {}, marks, QRectF(0, 0, 80, 80), framePath()));
    const QString text = log.text();
    for (const char* name : { "capture", "composite", "crop", "write", "encode" })
        EXPECT_EQ(intervals(text, QString::fromLatin1(name)), std::make_pair(1, 1)) << name << "\n" << text.toStdString();
}

TEST_F(CapturePerfTest, AFailingCaptureEndsTheIntervalsItBegan)
{
    platform().defaults->set(QStringLiteral("QXCapturePerf"), true);
    // One failure is queued, so the first capture throws at the grab and the second gets past it
    // to the crop. That gives two capture intervals, one crop and no write, each begun one also
    // ended.
    capture.failures = { std::make_exception_ptr(ExportError(QStringLiteral("No screen."))) };
    StderrCapture log;
    EXPECT_THROW(awaitTask(captureRegion(capture, 1, QSizeF(200, 100), {}, marks, QRectF(0, 0, 80, 80), framePath())),
        ExportError);
    // A selection off the image fails after the marks are in: the crop ends too.
    EXPECT_THROW(awaitTask(captureRegion(capture, 1, QSizeF(200, 100), {}, marks, QRectF(500, 500, 80, 80), framePath())),
        ExportError);
    const QString text = log.text();
    EXPECT_EQ(intervals(text, QStringLiteral("capture")), std::make_pair(2, 2)) << text.toStdString();
    EXPECT_EQ(intervals(text, QStringLiteral("crop")), std::make_pair(1, 1)) << text.toStdString();
    EXPECT_EQ(intervals(text, QStringLiteral("write")), std::make_pair(0, 0)) << text.toStdString();
}

TEST_F(CapturePerfTest, NothingIsWrittenWhileTheSwitchIsOff)
{
    StderrCapture log;
    awaitTask(captureRegion(capture, 1, QSizeF(200, 100), {}, marks, QRectF(0, 0, 80, 80), framePath()));
    EXPECT_FALSE(CapturePerf::isOn());
    EXPECT_EQ(log.count(QStringLiteral("[CapturePerf]")), 0) << log.text().toStdString();
}

TEST_F(CapturePerfTest, TheLaunchArgumentTurnsItOn)
{
    // The name with its leading dash and the value are two separate arguments, after the program
    // name.
    platform().defaults->setArguments({ QStringLiteral("tolvane"), QStringLiteral("-QXCapturePerf"), QStringLiteral("YES") });
    StderrCapture log;
    awaitTask(captureRegion(capture, 1, QSizeF(200, 100), {}, {}, QRectF(0, 0, 80, 80), framePath()));
    EXPECT_TRUE(CapturePerf::isOn());
    EXPECT_EQ(intervals(log.text(), QStringLiteral("capture")), std::make_pair(1, 1)) << log.text().toStdString();
}

} // namespace
