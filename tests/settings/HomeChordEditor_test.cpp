/*
 * Exercises the shortcut editor through real key and mouse events, with a fake hotkey registry
 * standing in for the desktop. A key typed while the editor listens goes to its capture, becomes a
 * chord in the settings, and from there is grabbed or refused by the registry; the tests check all
 * of these ends as well as the sentence shown. The fixture wires settings, centre, registry and
 * editor together in a fixed order and takes them apart in reverse. Other tests render the face,
 * the recorder and the message line to images and measure pixels, at one and two device pixels per
 * point where borders matter.
 */
#include "app/AppSettings.h"
#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "input/HotkeyCenter.h"
#include "platform/UserDefaults.h"
#include "settings/pages/HomeChordEditor.h"
#include "settings/pages/InkShortcutRecorder.h"
#include "settings/pages/ShortcutCapture.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/ManualAnimationDriver.h"
#include "support/Render.h"
#include "support/TestPlatform.h"

#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using Outcome = HotkeyChord::RecordOutcome;
using Kind = Outcome::Kind;

namespace {

// Key codes and modifier bits as HotkeyChord stores them. The tests press Qt keys, so a recorded
// chord that matches these numbers also proves the translation: Qt::ControlModifier |
// Qt::MetaModifier must arrive as ctrl | cmd.
constexpr std::uint32_t space = 49, keyD = 2, keyK = 40, ctrl = 0x1000, cmd = 0x100;

class HomeChordEditorTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        Appearance::shared();
        applyAppAppearance(AppAppearance::light);
        // One registry serves both the centre and the editor, so the tests can watch a suspension
        // made by one and grabs made through the other in the same object.
        registry = std::make_shared<test::FakeHotKeyRegistry>();
        settings = std::make_unique<AppSettings>(defaults);
        center = std::make_unique<HotkeyCenter>(registry);
        center->install(settings->chord(), settings->hotkeyBehavior());
        // The centre must be attached before setChord runs, because the tests expect the new chord
        // to be grabbed in the registry and not just stored.
        settings->setHotkeyCenter(center.get());
        ASSERT_TRUE(settings->setChord({ space, ctrl | cmd }));
        editor = std::make_unique<HomeChordEditor>(*settings, nullptr, registry);
        editor->show();
        editor->activateWindow();
        // Key events are sent to the focused widget, and there is none until the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    }
    void TearDown() override
    {
        // The editor refers to settings and goes first. Settings holds a bare pointer to the
        // centre, so that pointer is cleared before the centre is destroyed.
        editor.reset();
        settings->setHotkeyCenter(nullptr);
        center.reset();
        applyAppAppearance(AppAppearance::system);
        PlatformTest::TearDown();
    }
    // Sends the key to whichever widget has focus at that moment, not to the editor directly, so a
    // test also fails if listening does not take the focus.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    UserDefaults defaults;
    std::shared_ptr<test::FakeHotKeyRegistry> registry;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<HotkeyCenter> center;
    std::unique_ptr<HomeChordEditor> editor;
};

// Fraction of opaque pixels in a row of pixels, as runs of ink (true) and clear (false).
std::vector<std::pair<bool, int>> runs(const QImage& image, int y, int x0, int x1)
{
    std::vector<std::pair<bool, int>> result;
    for (int x = x0; x < x1; ++x) {
        // Alpha above 127 counts as ink, so an antialiased pixel at the end of a dash falls to one
        // side or the other and can shift a run by a pixel.
        const bool ink = image.pixelColor(x, y).alpha() > 127;
        // A change of state opens a run of length 0 and the line after the branch counts the
        // pixel, so the lengths add up to x1 - x0. Ink, ink, clear gives (true, 2), (false, 1).
        if (result.empty() || result.back().first != ink)
            result.emplace_back(ink, 0);
        ++result.back().second;
    }
    return result;
}

// The strongest alpha of the image, and how many pixels are close to the colour.
std::pair<int, int> inkOf(const QImage& image, QColor color)
{
    int strongest = 0, close = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            strongest = std::max(strongest, p.alpha());
            // Only fully opaque pixels within the tolerance count, which leaves out the soft edges
            // of glyphs and anything drawn part way through a fade.
            close += p.alpha() == 255 && test::near(p, color, 24) ? 1 : 0;
        }
    return { strongest, close };
}

const QColor danger = QColor(QRgb(0xFFED1C24));
const QString keyRefusal = QStringLiteral("That key can't be used in a shortcut: pick a letter, a digit or a function key.");

} // namespace

TEST(HomeChordEditorMessages, OneLinePerOutcome)
{
    const QString sentence = QStringLiteral("Shift is held to grab the screen, so the shortcut cannot include Shift.");
    // For defaultRestored and applied, the registered flag decides: true stays silent, false gives
    // a sentence. A refusal passes its own sentence through unchanged.
    const std::pair<Outcome, std::optional<QString>> table[] = {
        { { Kind::unchanged }, std::nullopt },
        { { Kind::defaultRestored, true }, std::nullopt },
        { { Kind::defaultRestored, false }, QStringLiteral("The desktop would not register the default shortcut.") },
        { { Kind::refused, false, sentence }, sentence },
        { { Kind::applied, true }, std::nullopt },
        { { Kind::applied, false },
            QStringLiteral("That shortcut is already used, or the desktop would not register it.") },
    };
    // The kind and flag are printed on failure to show which row broke.
    for (const auto& [outcome, message] : table)
        EXPECT_EQ(HomeChordEditor::messageFor(outcome), message) << int(outcome.kind) << outcome.registered;
}

TEST_F(HomeChordEditorTest, AClickListensAndTheNextKeyIsRecorded)
{
    EXPECT_EQ(editor->face()->accessibleName(), QStringLiteral("Recording shortcut ⌃⌘Space"));
    EXPECT_EQ(editor->face()->toolTip(), QStringLiteral("Edit recording shortcut"));
    QTest::mouseClick(editor->face(), Qt::LeftButton);
    ASSERT_TRUE(editor->isListening());
    EXPECT_TRUE(editor->capture()->isCapturing());
    // The suspension lasts as long as the listening: on here, and off again once a key has been
    // recorded.
    EXPECT_TRUE(registry->isSuspended());
    EXPECT_EQ(editor->face()->accessibleName(), QStringLiteral("Listening for shortcut"));
    EXPECT_EQ(editor->face()->toolTip(), QStringLiteral("Press a shortcut — Esc cancels, Delete restores Right Ctrl"));

    // A modifier alone keeps it listening.
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Shift);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Shift);
    EXPECT_TRUE(editor->isListening());

    type(Qt::Key_D, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_FALSE(editor->isListening());
    EXPECT_FALSE(editor->message());
    EXPECT_EQ(settings->chord(), (HotkeyChord { keyD, ctrl | cmd }));
    EXPECT_EQ(editor->face()->keys(), (QStringList { "⌃", "⌘", "D" }));
    // Registered for real, and the shortcuts are back.
    EXPECT_FALSE(registry->isSuspended());
    // The new chord replaces the old grab instead of joining it, so ⌃⌘Space has to be gone from
    // the registry.
    EXPECT_TRUE(registry->grabbed.contains({ keyD, ctrl | cmd }));
    EXPECT_FALSE(registry->grabbed.contains({ space, ctrl | cmd }));
}

TEST_F(HomeChordEditorTest, EscapeRefusalsAndFailedRegistrations)
{
    // Escape: nothing changes, no message.
    editor->startListening();
    type(Qt::Key_Escape);
    EXPECT_FALSE(editor->isListening());
    EXPECT_FALSE(editor->message());
    EXPECT_EQ(settings->chord(), (HotkeyChord { space, ctrl | cmd }));

    // A bare letter: the rule's sentence, the chord kept.
    editor->startListening();
    type(Qt::Key_K);
    EXPECT_EQ(editor->message(), std::optional<QString>("Add at least one modifier, use a function key, or pick Right Ctrl."));
    EXPECT_EQ(settings->chord(), (HotkeyChord { space, ctrl | cmd }));

    // A key outside the US key table (ö on a German keyboard) has no stored code that would be
    // that key: said so, rather than that the desktop refused it, the chord kept.
    editor->startListening();
    type(Qt::Key_Odiaeresis, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(editor->message(), std::optional<QString>(keyRefusal));
    EXPECT_EQ(settings->chord(), (HotkeyChord { space, ctrl | cmd }));

    // Held by another application: the registration fails, the chord kept.
    registry->refused.insert({ keyK, ctrl | cmd });
    editor->startListening();
    EXPECT_FALSE(editor->message()); // a new attempt clears the line
    type(Qt::Key_K, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(editor->message(), std::optional<QString>("That shortcut is already used, or the desktop would not register it."));
    EXPECT_EQ(settings->chord(), (HotkeyChord { space, ctrl | cmd }));
    // A failed registration must not cost the user the working shortcut: the old chord is still
    // grabbed, not merely still stored.
    EXPECT_TRUE(registry->grabbed.contains({ space, ctrl | cmd }));

    // Delete restores the solo key.
    editor->startListening();
    // The Delete named in the tooltip is Qt::Key_Backspace here.
    type(Qt::Key_Backspace);
    EXPECT_FALSE(editor->message());
    EXPECT_EQ(settings->chord(), HotkeyChord::fnAlone());
    EXPECT_EQ(editor->face()->keys(), (QStringList { "Right Ctrl" }));
}

TEST_F(HomeChordEditorTest, AChordThatTurnsTheAnnotateKeyOffSaysSo)
{
    // ⌃⌘Space left Option to draw; ⌃⌥K takes it too.
    ASSERT_EQ(settings->annotateKey(), SessionModifier::option);
    editor->startListening();
    type(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    // 0x800 is the bit that Qt::AltModifier is recorded as.
    EXPECT_EQ(settings->chord(), (HotkeyChord { keyK, ctrl | 0x800 }));
    EXPECT_EQ(settings->annotateKey(), std::nullopt);
    // The chord was applied, so a message does not imply a refusal; this one reports a side
    // effect.
    EXPECT_EQ(editor->message(), std::optional<QString>("Start and stop uses ⌃⌥K, so the annotate key is Off now."));
}

TEST_F(HomeChordEditorTest, TheListeningFaceIsDashedFourOnThreeOff)
{
    for (const qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        ChordEditorFace face;
        face.setKeys({ "⌃", "⌥", "Space" });
        face.resize(face.sizeHint());
        const QImage resting = test::renderWidget(face, ratio);
        EXPECT_EQ(test::pixelAt(resting, { face.width() / 2.0, 1 }).alpha(), 0); // clear at rest

        face.setListening(true);
        const QImage image = test::renderWidget(face, ratio);
        test::saveGallery(image, QStringLiteral("chord-editor-face-listening-@%1x").arg(int(ratio)));
        // Row 1 at ratio 1 and row 2 at ratio 2, since the edge is then two or four pixels thick.
        const int y = int(1 * ratio); // inside the 2-pt top edge
        const auto row = runs(image, y, int(4 * ratio), int((face.width() - 4) * ratio));
        // Five runs leave three inner ones, so at least one dash and one gap are measured.
        ASSERT_GE(row.size(), 5u);
        // Inner runs only: the ends are cut by the corners.
        for (size_t i = 1; i + 1 < row.size(); ++i) {
            // Dash and gap are 4 and 3 pixels at ratio 1, 8 and 6 at ratio 2, each give or take
            // one.
            const int expected = int((row[i].first ? 4 : 3) * ratio);
            EXPECT_NEAR(row[i].second, expected, 1) << (row[i].first ? "ink" : "clear") << " run " << i;
        }
    }
}

TEST_F(HomeChordEditorTest, RecorderBorderShadowAndNames)
{
    InkShortcutRecorder recorder({ "⌃", "K" }, false, QStringLiteral("Not set"));
    EXPECT_EQ(recorder.accessibleName(), QStringLiteral("⌃ K"));
    QSignalSpy clicked(&recorder, &QAbstractButton::clicked);
    for (const qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        for (const bool listening : { false, true }) {
            recorder.setListening(listening);
            recorder.resize(recorder.sizeHint());
            const QImage image = test::renderWidget(recorder, ratio);
            test::saveGallery(image, QStringLiteral("shortcut-recorder-%1-@%2x").arg(listening ? "listening" : "rest").arg(int(ratio)));
            const QRectF face = recorder.faceRect();
            const QColor border = listening ? QColor(QRgb(0xFF00A2E8)) : QColor(Qt::black);
            // The face stands below and right of the room its lift rises into.
            EXPECT_EQ(face.topLeft(), QPointF(1, 1));
            EXPECT_EQ(test::pixelAt(image, { face.center().x(), 0.5 }).alpha(), 0);
            EXPECT_EQ(test::pixelAt(image, { face.center().x(), face.top() + 0.5 }), border);
            EXPECT_EQ(test::pixelAt(image, { face.left() + 0.5, face.center().y() }), border);
            // The shadow: 3 pt right and down, solid; none where the face does not cover it.
            EXPECT_EQ(test::pixelAt(image, { face.right() + 1.5, face.center().y() }), QColor(Qt::black));
            EXPECT_EQ(test::pixelAt(image, { face.center().x(), face.bottom() + 1.5 }), QColor(Qt::black));
            // The shadow starts 3 pt in from the face's left edge, so 1 pt in is still clear; the
            // same holds at the top right corner below.
            EXPECT_EQ(test::pixelAt(image, { face.left() + 1, face.bottom() + 1.5 }).alpha(), 0);
            EXPECT_EQ(test::pixelAt(image, { face.right() + 1.5, face.top() + 1 }).alpha(), 0);
        }
    }
    // The last pass of the loop left the recorder listening, and that name wins over the keys.
    EXPECT_EQ(recorder.accessibleName(), QStringLiteral("Listening for shortcut"));
    recorder.setListening(false);
    // Without keys the name falls back to the text given to the constructor.
    recorder.setKeys({});
    EXPECT_EQ(recorder.accessibleName(), QStringLiteral("Not set"));
    recorder.show();
    QTest::mouseClick(&recorder, Qt::LeftButton, {}, recorder.faceRect().center().toPoint());
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(HomeChordEditorTest, TheMessageFadesInOverATwelfthOfASecondAndOutOnTheNextAttempt)
{
    // Takes over animation time before any fade starts, so the opacity can be checked at exact
    // moments with advanceBy.
    test::ManualAnimationDriver animations;
    ChordMessageLine* line = editor->messageLine();
    EXPECT_TRUE(line->isHidden());
    editor->startListening();
    type(Qt::Key_K); // a bare letter is refused
    ASSERT_TRUE(editor->message());
    EXPECT_FALSE(line->isHidden());
    // The line is shown at once but starts fully transparent, so visibility alone does not mean
    // that anything can be read.
    EXPECT_EQ(line->paintedOpacity(), 0.0);
    EXPECT_EQ(inkOf(test::renderWidget(*line, 1), danger).first, 0) << "nothing drawn yet";

    animations.advanceBy(60);
    // Eased out: past half way at half time.
    EXPECT_GT(line->paintedOpacity(), 0.5);
    EXPECT_LT(line->paintedOpacity(), 1.0);
    // The fade ends within 120 ms in total: partial at 60, complete here.
    animations.advanceBy(60);
    EXPECT_DOUBLE_EQ(line->paintedOpacity(), 1.0);
    EXPECT_GT(inkOf(test::renderWidget(*line, 1), danger).second, 0) << "drawn in danger ink";

    // A new attempt clears it: it fades out over the same time, then hides.
    editor->startListening();
    EXPECT_FALSE(line->isHidden());
    animations.advanceBy(60);
    EXPECT_GT(line->paintedOpacity(), 0.0);
    // The same easing on the way down: more than half of the opacity is gone at half time.
    EXPECT_LT(line->paintedOpacity(), 0.5);
    animations.advanceBy(60);
    EXPECT_TRUE(line->isHidden());
}

TEST_F(HomeChordEditorTest, AMessageOverTwoLinesIsCutWithAnEllipsisWithin280Points)
{
    test::ManualAnimationDriver animations;
    const QFontMetricsF metrics(InkFont::mono11());
    const QString sentence = QStringLiteral("That shortcut is already used, or the desktop would not register it.");
    struct Case {
        const char* name;
        QString message;
        qsizetype lines;
        bool cut;
    };
    const Case cases[] = {
        { "one line", QStringLiteral("Add a modifier."), 1, false },
        { "two lines", sentence, 2, false },
        { "four lines", sentence + " " + sentence + " " + sentence, 2, true },
        { "one long word", QString(120, QChar('W')), 2, true },
    };
    // Precondition: if the font or the limit changed so that this fitted on one line, the cases
    // below would no longer test wrapping.
    ASSERT_GT(metrics.horizontalAdvance(sentence), ChordMessageLine::maxWidth) << "the sentence must wrap";
    ChordMessageLine line;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.setMessage(c.message);
        // Runs the whole fade, so the rendering below has full opacity and opaque ink to count.
        animations.advanceBy(ChordMessageLine::fadeMilliseconds);
        // 1000 is far wider than the limit, yet the lines are checked against maxWidth: the width
        // asked for must be capped.
        const QStringList lines = line.linesFor(1000);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_TRUE(c.message.startsWith(lines[0]));
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.cut);
        // Wrapping drops only the space at the break, so joining with a space gives the message
        // back.
        if (!c.cut)
            EXPECT_EQ(lines.join(' '), c.message);
        for (const QString& text : lines)
            EXPECT_LE(metrics.horizontalAdvance(text), ChordMessageLine::maxWidth);
        EXPECT_LE(line.sizeHint().width(), ChordMessageLine::maxWidth);
        // Tall enough for every line it draws, so none is clipped.
        const int height = line.heightForWidth(ChordMessageLine::maxWidth);
        EXPECT_GE(height, c.lines * metrics.lineSpacing());
        line.resize(ChordMessageLine::maxWidth, height);
        const QImage image = test::renderWidget(line, 1);
        test::saveGallery(image, QStringLiteral("chord-message-%1").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        // Cuts out the strip of the last line: with two lines it begins one line spacing down and
        // is one spacing high.
        const QImage lastLine = image.copy(0, int((c.lines - 1) * metrics.lineSpacing()), image.width(), int(metrics.lineSpacing()));
        EXPECT_GT(inkOf(lastLine, danger).second, 0) << "the last line is drawn";
    }
}
