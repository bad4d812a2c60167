/*
 * Checks the recording island at three levels: the painted face, the text helpers for labels and
 * percentages, and the live view inside its panel. Face tests set a state, resize to the size
 * hint, render to an image and compare single pixels with the design colours. View tests feed the
 * view through callbacks, a motion object and a waveform, then inspect its state or the rectangles
 * of its paint events. Those rectangles matter because the view is expected to repaint no more
 * than what changed.
 */
#include "overlay/RecordingIsland.h"

#include "design/DesignTokens.h"
#include "overlay/CaptureCountChip.h"
#include "overlay/ChromePanel.h"
#include "overlay/IslandMotion.h"
#include "overlay/LiveWaveform.h"
#include "support/Looks.h"
#include "support/Render.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

using Kind = SessionPhase::Kind;

// Passes only for full transparency; a faint trace of shadow fails.
bool clear(const QImage& image, QPointF logical) { return pixelAt(image, logical).alpha() == 0; }

class RecordingIslandTest : public LooksTest { };

TEST_F(RecordingIslandTest, EachStyleAtRestIsItsFaceOnItsShadow)
{
    // Width and height are the face's alone, without the shadow.
    struct Case {
        IslandStyle style;
        double width, height;
    };
    for (const Case c : { Case { IslandStyle::minimal, 224, 40 }, Case { IslandStyle::classic, 216, 48 },
             Case { IslandStyle::compact, 156, 36 } }) {
        everyLook([&](ColorScheme scheme, qreal ratio) {
            SCOPED_TRACE(int(c.style));
            RecordingIslandFace face;
            face.setState({ .style = c.style });
            face.resize(face.sizeHint());
            // The shadow adds 3 each way, so the classic face of 216 by 48 needs a widget of 219
            // by 51.
            EXPECT_EQ(face.size(), QSize(int(c.width) + 3, int(c.height) + 3));
            const QImage image = renderWidget(face, ratio);
            const QColor ink = Ink::ink.resolve(scheme);
            EXPECT_TRUE(near(pixelAt(image, { 0.5, c.height / 2 }), ink)); // the outline
            EXPECT_TRUE(near(pixelAt(image, { 4, c.height / 2 }), Ink::paper.resolve(scheme)));
            EXPECT_TRUE(near(pixelAt(image, { c.width - 0.5, c.height / 2 }), ink));
            // Halfway into the strip of shadow beyond the face, for instance (217.5, 49.5) for the
            // classic style.
            EXPECT_TRUE(near(pixelAt(image, { c.width + 1.5, c.height + 1.5 }), Ink::paneShadow.resolve(scheme)));
            EXPECT_TRUE(clear(image, { c.width + 1.5, 1 })); // the shadow leaves the corners empty
            EXPECT_TRUE(clear(image, { 1, c.height + 1.5 }));
            // The resting bars stand in the middle of the face.
            EXPECT_TRUE(near(pixelAt(image, { c.width / 2 - 0.3, c.height / 2 }), ink, 60));
        });
    }
}

TEST_F(RecordingIslandTest, RecordingShowsTheDotClockAndChipAndHiddenShowsNothing)
{
    RecordingIslandFace face;
    face.setState({ .style = IslandStyle::classic, .slots = { 0, 1, 1, 1, 0 }, .captures = 0, .elapsed = 75 });
    // Sized after the state is set, since the hint depends on the style in it.
    face.resize(face.sizeHint());
    for (qreal ratio : { 1.0, 2.0 }) {
        const QImage image = renderWidget(face, ratio);
        saveGallery(onBackground(image, Qt::white), QStringLiteral("island-recording-@%1x").arg(int(ratio)));
        EXPECT_TRUE(near(pixelAt(image, face.dotRect().center()), Ink::recording.current()));
        // The chip, centred in the side group: its outline, then paper inside.
        const QRectF side = face.sideRect();
        EXPECT_GE(side.width(), islandChipWidth(1, IslandMetrics::of(IslandStyle::classic)).width);
        const QSizeF chip = CaptureCountChip::size(1, 12, 10, 28);
        EXPECT_EQ(chip.height(), 28);
        const double left = side.center().x() - chip.width() / 2;
        // From left to right: outline 1 in from the chip's left edge, paper at 4, outline again 1
        // before the right edge, and 2 past it the paper of the face.
        EXPECT_TRUE(near(pixelAt(image, { left + 1, side.center().y() }), Ink::ink.current()));
        EXPECT_TRUE(near(pixelAt(image, { left + 4, side.center().y() }), Ink::paper.current()));
        EXPECT_TRUE(near(pixelAt(image, { left + chip.width() - 1, side.center().y() }), Ink::ink.current()));
        EXPECT_TRUE(near(pixelAt(image, { left + chip.width() + 2, side.center().y() }), Ink::paper.current()));
    }

    // Presence hidden: nothing at all, whatever the slots.
    face.setState({ .style = IslandStyle::classic, .slots = { 0, 1, 1, 1, 0 }, .shown = false });
    // The slots are the same as before, so the presence alone has to blank the face. Every third
    // pixel is sampled each way, and the fatal assertion stops at the first painted one instead of
    // reporting hundreds.
    const QImage none = renderWidget(face, 1);
    for (int y = 0; y < none.height(); y += 3)
        for (int x = 0; x < none.width(); x += 3)
            ASSERT_EQ(qAlpha(none.pixel(x, y)), 0) << x << "," << y;
}

TEST(IslandParts, OpacityFollowsTheSlotFullFromSeventyTwoHundredths)
{
    // The values fit slot / 0.72 held between 0 and 1: 0.36 gives 0.5, 0.72 gives 1, a slot of 1.0
    // stays at 1 and -0.1 stays at 0.
    for (auto [slot, opacity] : { std::pair { -0.1, 0.0 }, { 0.0, 0.0 }, { 0.36, 0.5 }, { 0.72, 1.0 }, { 1.0, 1.0 } })
        EXPECT_DOUBLE_EQ(RecordingIslandFace::slotOpacity(slot), opacity) << slot;
}

TEST(IslandParts, LabelsNameTheStatusClockAndCaptures)
{
    const auto recording = SessionPhase { Kind::recording };
    struct Case {
        QString status;
        SessionPhase phase;
        double elapsed;
        int captures;
        QString label;
    };
    // 75 seconds read as 1:15, and the hours appear at 3600. A count of zero is left out,
    // transcribing drops both clock and captures, and an empty status falls back to the
    // application's name.
    const Case cases[] = {
        { "Recording", recording, 75, 2, "Recording, 1:15, 2 captures" },
        { "Recording", recording, 75, 1, "Recording, 1:15, 1 capture" },
        { "Recording", recording, 3600, 0, "Recording, 1:00:00" },
        { "Transcribing", SessionPhase { Kind::transcribing }, 75, 2, "Transcribing" },
        { "", SessionPhase {}, 0, 0, "tolvane" }, // idle while the island fades out
    };
    for (const Case& c : cases)
        EXPECT_EQ(islandAccessibleLabel(c.status, c.phase, c.elapsed, c.captures), c.label);

    // The demo counts its captures the same way (it used to say "3 capture").
    EXPECT_EQ(RecordingIslandDemo::accessibleLabel(3), "Recording island, 0:12, 3 captures");
    EXPECT_EQ(RecordingIslandDemo::accessibleLabel(1), "Recording island, 0:12, 1 capture");
    // Unlike the session's label, the demo's keeps a count of zero.
    EXPECT_EQ(RecordingIslandDemo::accessibleLabel(0), "Recording island, 0:12, 0 captures");
}

TEST(IslandParts, PercentRoundsHalfAwayFromZeroOnlyWhileDownloading)
{
    // 0.004 is 0.4 percent and rounds down, 0.005 is 0.5 and rounds up to 1, and 0.999 already
    // reads 100% before the download is complete.
    for (auto [fraction, text] : { std::pair { 0.004, "0%" }, { 0.005, "1%" }, { 0.999, "100%" }, { 0.5, "50%" } })
        EXPECT_EQ(islandPercentText(SessionPhase::downloading(fraction)), QString::fromLatin1(text)) << fraction;
    // Another phase yields 0%, not an empty text.
    EXPECT_EQ(islandPercentText(SessionPhase { Kind::transcribing }), "0%");
}

TEST_F(RecordingIslandTest, TheMinimalDemoIsWaveformOnly)
{
    RecordingIslandDemo demo(IslandStyle::minimal, 3, 12);
    // The slots are the default ones, yet the accessible name still gives the clock and the
    // captures.
    EXPECT_EQ(demo.state().slots, IslandSlots {});
    EXPECT_EQ(demo.accessibleName(), "Recording island, 0:12, 3 captures");
    RecordingIslandDemo classic(IslandStyle::classic, 3, 12);
    EXPECT_EQ(classic.state().slots, (IslandSlots { 0, 1, 1, 1, 0 }));
    EXPECT_FALSE(classic.state().pulses);
    const auto levels = RecordingIslandDemo::demoLevels();
    ASSERT_EQ(levels.size(), 64u);
    EXPECT_DOUBLE_EQ(levels.front(), 0.06); // sin(0) clamped up
    // Rules out a demo whose levels all sit near the floor of 0.06.
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.5);
}

// The island view in its panel, counting what repaints.
class IslandViewTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        // The motion takes its time from now, which these tests leave at 0.
        motion = std::make_unique<IslandMotion>([this] { return now; });
        waveform = std::make_unique<LiveWaveform>();
        panel = std::make_unique<ChromePanel>();
        // Phase and elapsed time are read from the fixture whenever the view asks, so a test sets
        // the field and then refreshes the view. Status text, capture count and style are fixed.
        view = new RecordingIslandView(
            IslandSource {
                .phase = [this] { return phase; },
                .statusText = [] { return QStringLiteral("Recording"); },
                .elapsed = [this] { return elapsed; },
                .captureCount = [] { return 2; },
                .style = [] { return IslandStyle::classic; },
            },
            *motion, *waveform);
        panel->setContent(view);
        view->installEventFilter(&paints);
    }
    void TearDown() override
    {
        // The view in this panel was built on the motion and the waveform, so the panel goes while
        // both still exist.
        panel.reset();
        LooksTest::TearDown();
    }
    void settle()
    {
        // Several rounds, because handling one event can post another, such as a layout change
        // that asks for a repaint.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    struct PaintCounter : QObject {
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                ++count;
                rects.append(static_cast<QPaintEvent*>(e)->rect());
            }
            // The filter only watches: returning false lets the paint event reach the view.
            return false;
        }
        int count = 0;
        QList<QRect> rects;
    } paints;

    double now = 0;
    double elapsed = 0;
    SessionPhase phase { SessionPhase::Kind::recording };
    std::unique_ptr<IslandMotion> motion;
    std::unique_ptr<LiveWaveform> waveform;
    std::unique_ptr<ChromePanel> panel;
    RecordingIslandView* view = nullptr;
};

TEST_F(IslandViewTest, FollowsTheMotionAndLabelsTheSession)
{
    EXPECT_FALSE(view->state().shown);
    motion->setPresence(IslandPresence::recording);
    // With false the slots take their targets at once, which the check below relies on as the
    // clock stands still.
    motion->setTargets({ 0, 1, 1, 1, 0 }, false);
    elapsed = 75;
    // The view is not told that elapsed changed; refreshing makes it ask again.
    view->refresh();
    EXPECT_TRUE(view->state().shown);
    EXPECT_EQ(view->state().slots, (IslandSlots { 0, 1, 1, 1, 0 }));
    EXPECT_EQ(view->accessibleName(), "Recording, 1:15, 2 captures");
    EXPECT_TRUE(view->state().pulses);
}

TEST_F(IslandViewTest, SteadyLevelsRepaintNothingAndAChangeOnlyTheBars)
{
    motion->setPresence(IslandPresence::recording);
    motion->setTargets({ 0, 0, 0, 0, 0 }, false); // minimal: no dot to pulse
    panel->resize(view->sizeHint());
    panel->show();
    // Gets the first paint out of the way before the counters are cleared.
    settle();
    paints.count = 0;
    paints.rects.clear();

    waveform->update(waveform->levels());
    auto nearly = waveform->levels();
    // Different from the last levels, but too little to be worth a repaint.
    for (auto& l : nearly)
        l += 0.001;
    waveform->update(nearly);
    settle();
    EXPECT_EQ(paints.count, 0);

    auto loud = waveform->levels();
    // One loud bar is enough to need a repaint, which must stay within the waveform.
    loud[10] = 0.9;
    waveform->update(loud);
    settle();
    // Fatal, because the loop below would pass with no rectangles at all.
    ASSERT_GE(paints.count, 1);
    // Rounded out to whole pixels and grown by 1 on each side, to leave room for the edges of the
    // bars.
    const QRect wave = view->waveRect().toAlignedRect().adjusted(-1, -1, 1, 1);
    for (const QRect& r : paints.rects)
        EXPECT_TRUE(wave.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

TEST_F(IslandViewTest, TheDotPulsesOnlyWhileShown)
{
    motion->setPresence(IslandPresence::recording);
    motion->setTargets({ 0, 1, 1, 0, 0 }, false);
    panel->resize(view->sizeHint());
    EXPECT_FALSE(view->isPulsing());
    panel->show();
    EXPECT_TRUE(view->isPulsing());
    // Read right after the show, so this is the value the pulse starts from.
    EXPECT_DOUBLE_EQ(view->pulseOpacity(), 0.35);
    panel->hide();
    EXPECT_FALSE(view->isPulsing());
    panel->show();
    // The panel stays shown here, so it is the hidden presence that stops the pulse.
    motion->setPresence(IslandPresence::hidden);
    EXPECT_FALSE(view->isPulsing());
}

TEST_F(IslandViewTest, TheClockRepaintsOnlyWhenItsTextChanges)
{
    motion->setPresence(IslandPresence::recording);
    motion->setTargets({ 0, 1, 1, 0, 0 }, false);
    panel->resize(view->sizeHint());
    panel->show();
    settle();
    // The dot's pulse repaints its own square only; count what touches the clock.
    const QRect clock = view->clockRect().toAlignedRect();
    // Counts the paints that overlap the clock, so a repaint of the whole view counts as well.
    const auto clockPaints = [&] {
        return std::count_if(paints.rects.begin(), paints.rects.end(), [&](const QRect& r) { return r.intersects(clock); });
    };
    paints.rects.clear();
    elapsed = 0.4; // still 0:00
    view->refresh();
    settle();
    EXPECT_EQ(clockPaints(), 0);
    // The text turns from 0:00 to 0:01, so now the clock has to be painted.
    elapsed = 1.0;
    view->refresh();
    settle();
    EXPECT_GE(clockPaints(), 1);
}

} // namespace
