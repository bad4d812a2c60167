/*
 * Checks the rules behind the home page as plain functions: a State or a few numbers go in, and
 * texts, flags, sizes or row counts come out, with no window involved. Most tests start from a
 * state in which everything is ready, break or repair one field at a time, and compare the exact
 * wording, so the order in which problems are reported is checked too. Session summaries built in
 * memory feed the totals and week figures. The last test covers the thumbnail cache with real
 * image files in a temporary directory.
 */
#include "settings/HomeModel.h"
#include "settings/HomeThumbnailCache.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace tolvane;
using namespace tolvane::HomeModel;

namespace {

Permissions::Status allOn() { return { true, true, true, true }; }

// Local engine, default model on disk, every permission on, fn as the chord.
State readyState()
{
    // Fields not set here keep their defaults: no session yet, no custom model and no chosen input
    // device. Tests rely on that when they expect "System mic" or an open first take.
    State s;
    s.permissions = allOn();
    s.engine = SpeechEngineKind::onDevice;
    s.speechModel = QStringLiteral("small.en_217MB");
    s.modelOnDisk = true;
    s.chord = HotkeyChord::fnAlone();
    s.clipboardChord = HotkeyChord::fnAlone();
    return s;
}

SessionSummary session(const QString& id, const QDateTime& started, double seconds, qint64 tiles, qint64 words)
{
    SessionSummary s;
    s.id = id;
    s.started = started;
    // The end is derived from the length, which is where the minutes in the totals come from;
    // fractions survive down to a millisecond.
    s.ended = started.addMSecs(qint64(seconds * 1000));
    s.tiles = tiles;
    s.words = words;
    return s;
}

} // namespace

TEST(HomeModelTest, SessionCardFollowsThePhase)
{
    struct Row {
        SessionPhase phase;
        const char* status;
        const char* title;
        bool enabled;
        const char* label;
    };
    // Of these phases only idle and recording leave the button enabled; the busy ones keep the
    // Start title but disable it. The percentage is rounded, so 0.014 reads 1% and 0.999 already
    // reads 100%, while 0.005 shows no figure.
    const Row rows[] = {
        { SessionPhase::idle(), "Start a session", "Start", true, "Start session" },
        { SessionPhase::recording(), "Recording", "Stop", true, "Stop session" },
        { SessionPhase::finishing(), "Saving", "Start", false, "Start session" },
        { SessionPhase::preparingModel(), "Preparing model", "Start", false, "Start session" },
        { SessionPhase::transcribing(), "Transcribing", "Start", false, "Start session" },
        { SessionPhase::downloading(0.005), "Downloading model", "Start", false, "Start session" },
        { SessionPhase::downloading(0.014), "Downloading model 1%", "Start", false, "Start session" },
        { SessionPhase::downloading(0.999), "Downloading model 100%", "Start", false, "Start session" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.phase.description().toStdString());
        const SessionCard card = sessionCard(row.phase);
        EXPECT_EQ(card.status, QString::fromUtf8(row.status));
        EXPECT_EQ(card.buttonTitle, QString::fromUtf8(row.title));
        EXPECT_EQ(card.buttonEnabled, row.enabled);
        EXPECT_EQ(card.accessibleLabel, QString::fromUtf8(row.label));
    }
    EXPECT_EQ(buttonHint(HotkeyChord::fnAlone()), QStringLiteral("Shortcut ") + HotkeyChord::fnAlone().displayString());
}

TEST(HomeModelTest, WidthMeasurementAndHeightRule)
{
    // The limit itself counts as wide: 720 is, 719.9 is not.
    EXPECT_TRUE(isWide(720));
    EXPECT_FALSE(isWide(719.9));
    EXPECT_TRUE(isWide(initialContentWidth));
    // Takes the current width and a new measurement, and returns the width to adopt or nothing to
    // keep the current one. Ignoring tiny differences keeps rounding noise from causing another
    // layout.
    EXPECT_EQ(measuredWidth(2400, 700), 700.0);
    EXPECT_EQ(measuredWidth(700, 700.4), std::nullopt); // within half a point
    EXPECT_EQ(measuredWidth(700, 700.6), 700.6);
    EXPECT_EQ(measuredWidth(700, 1), std::nullopt); // the empty measurements
    EXPECT_EQ(measuredWidth(700, 0), std::nullopt);
    // 464 is the least height; anything taller passes through unchanged.
    EXPECT_EQ(completeContentHeight(300), 464);
    EXPECT_EQ(completeContentHeight(800), 800);
}

TEST(HomeModelTest, ChecklistItemsAndDetails)
{
    State s = readyState();
    s.permissions.inputMonitoring = false; // never needed
    QList<ChecklistItem> items = checklistItems(s);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].title, "Permissions");
    EXPECT_TRUE(items[0].done);
    EXPECT_EQ(items[0].detail, "Screen Recording, Microphone, and Accessibility are on.");
    EXPECT_EQ(items[0].trail, Trail::none);
    EXPECT_EQ(items[1].title, "Clipboard history");
    EXPECT_EQ(items[1].detail, s.clipboardChord.displayString() + " opens history. Off anytime in General.");
    EXPECT_EQ(items[2].title, "Speech model");
    EXPECT_EQ(items[2].detail, SpeechModelChoice::find("small.en_217MB")->title + " (small.en_217MB) is on this computer.");
    EXPECT_EQ(items[3].title, "First take");
    EXPECT_FALSE(items[3].done);
    // The three set-up items are done, and the first take stays open because the state has no
    // session.
    EXPECT_EQ(progressText(doneCount(items), int(items.size())), "3 OF 4 DONE");
    EXPECT_FALSE(allDone(items));

    s.permissions.microphone = false; // never asked reads the same as denied
    s.permissions.screen = false;
    s.clipboardHistoryEnabled = false;
    items = checklistItems(s);
    EXPECT_FALSE(items[0].done);
    // The off list puts Microphone before Screen Recording, the reverse of the sentence used when
    // all are on, so the two orders have to be kept separately.
    EXPECT_EQ(items[0].detail,
        "Off: Microphone, Screen Recording. Accessibility and Screen Recording need an X11 session; Microphone "
        "needs an audio input. Fix that, then Check again.");
    EXPECT_EQ(items[0].trail, Trail::permissionButtons);
    EXPECT_FALSE(items[1].done);
    EXPECT_EQ(items[1].detail,
        QString::fromUtf8("Turn on in General — or finish welcome setup. Uses Accessibility you already grant for paste."));

    // One session takes the singular, and 1234 is written without a thousands separator, unlike
    // the week caption.
    for (auto [count, text] : { std::pair { 1, "1 session in History." }, std::pair { 2, "2 sessions in History." },
             std::pair { 1234, "1234 sessions in History." } }) {
        s.sessionCount = count;
        EXPECT_EQ(checklistItems(s)[3].detail, QString::fromUtf8(text));
        EXPECT_TRUE(checklistItems(s)[3].done);
    }
    // An empty list must not divide by zero; the width next to it is 0 for the same reason.
    EXPECT_EQ(progressText(0, 0), "0 OF 0 DONE");
    EXPECT_EQ(progressWidth(200, 0, 0), 0);
    // A quarter done fills a quarter of the track: 200 * 1 / 4 = 50.
    EXPECT_EQ(progressWidth(200, 1, 4), 50);
}

TEST(HomeModelTest, SpeechModelDetailAndFirstTakeHint)
{
    State s = readyState();
    const QString chord = s.chord.displayString();
    // Built from the catalogue, so a new default model does not break the expectations below.
    const QString defaultName = SpeechModelChoice::defaultChoice().title + " (" + SpeechModelChoice::defaultChoice().variant
        + ") is on this computer.";
    // A stored variant that the catalogue does not know falls back to the default's name.
    s.speechModel = "no-such-variant";
    EXPECT_EQ(speechModelDetail(s), defaultName);
    for (const SpeechModelChoice& row : SpeechModelChoice::catalogue()) {
        if (row.backend == OnDeviceSpeechBackend::parakeet) {
            s.speechModel = row.variant; // a row this computer cannot run names the default
            EXPECT_EQ(speechModelDetail(s), defaultName);
        }
    }

    struct Row {
        bool permissions;
        SpeechEngineKind engine;
        bool onDisk;
        bool key;
        bool ready;
        QString model;
        QString firstTake;
    };
    const SpeechEngineKind local = SpeechEngineKind::onDevice;
    const SpeechEngineKind server = SpeechEngineKind::openAICompatible;
    // Permissions come first: the first row has model and key in place and is still sent to the
    // permissions. After that each engine looks only at its own need, so the local rows ignore the
    // key and the server rows ignore the model on disk.
    const Row rows[] = {
        { false, local, true, true, true, defaultName, "Turn on permissions above, then press Start or " + chord + "." },
        { true, local, true, false, true, defaultName,
            "Press Start or " + chord + ", speak, then stop. History fills in after your first take." },
        { true, local, false, true, false, "Download a speech model on the Models page.",
            "Download a speech model on the Models page, then press Start or " + chord + "." },
        { true, server, false, true, true, "OpenAI-compatible server is configured.",
            "Press Start or " + chord + ", speak, then stop." },
        { true, server, true, false, false, "Add a server API key on the Models page.",
            "Add a server API key on the Models page, then press Start or " + chord + "." },
    };
    for (const Row& row : rows) {
        s.permissions = row.permissions ? allOn() : Permissions::Status {};
        s.engine = row.engine;
        s.modelOnDisk = row.onDisk;
        s.hasKey = row.key;
        SCOPED_TRACE(row.firstTake.toStdString());
        // Ready describes the model or key alone; it stays true in the first row although the
        // permissions are off.
        EXPECT_EQ(speechModelReady(s), row.ready);
        EXPECT_EQ(speechModelDetail(s), row.model);
        EXPECT_EQ(firstTakeDetail(s), row.firstTake);
    }

    // A key the locked keyring keeps is stored: the session's unlock prompt reads it.
    s.permissions = allOn();
    s.engine = server;
    s.hasKey = false;
    // Only keyLocked changes the answer here: hasKey is false, which without the lock would ask
    // for an API key.
    s.keyLocked = true;
    EXPECT_TRUE(speechModelReady(s));
    EXPECT_EQ(speechModelDetail(s),
        "OpenAI-compatible server is configured. Its API key is read once the keyring is unlocked.");
    EXPECT_EQ(firstTakeDetail(s), "Press Start or " + chord + ", speak, then stop.");
}

TEST(HomeModelTest, ACustomModelInUseIsTheOneNamed)
{
    State s = readyState();
    s.speechModel = "base.en"; // the stored built-in variant, not in use
    // The custom name takes precedence over the stored variant in both the detail and the status
    // line.
    s.customModelName = "Fjord large";
    EXPECT_EQ(speechModelDetail(s), "Fjord large is on this computer.");
    EXPECT_EQ(readinessStatus(s), QString::fromUtf8("Fjord large · System mic · Permissions OK"));
    // A missing model hides the custom name too, since the texts then say what to do instead of
    // what is in use.
    s.modelOnDisk = false;
    EXPECT_EQ(speechModelDetail(s), "Download a speech model on the Models page.");
    EXPECT_EQ(engineStatus(s), "Model not downloaded");
}

TEST(HomeModelTest, BlockersInOrderAndTheStatusLine)
{
    const auto blocker = [](const State& s) { return readinessBlocker(s); };
    State s = readyState();
    // Permissions, speech model and microphone are all broken at once. Only the first problem in
    // that order is reported, so each repair below uncovers the next.
    s.permissions = { false, true, false, false };
    s.modelOnDisk = false;
    s.inputDeviceUID = "gone";
    EXPECT_EQ(blocker(s), (Blocker { "Turn on Accessibility, Screen Recording.", "Fix", BlockerAction::fixPermissions }));
    s.permissions = allOn();
    s.permissions.inputMonitoring = false;
    EXPECT_EQ(blocker(s), (Blocker { "Download a speech model on Models.", "Models", BlockerAction::openModels }));
    // modelOnDisk is still false, so the blocker moving on to the key shows that the server engine
    // skips that check.
    s.engine = SpeechEngineKind::openAICompatible; // the server never looks for a model on disk
    EXPECT_EQ(blocker(s), (Blocker { "Add a server API key on Models.", "Models", BlockerAction::openModels }));
    s.keyLocked = true; // stored behind the locked keyring: no blocker, and the line says where it is
    EXPECT_EQ(blocker(s), (Blocker { "Chosen mic is unavailable.", "Sound", BlockerAction::openSound }));
    EXPECT_EQ(engineStatus(s), "Server key in locked keyring");
    s.keyLocked = false;
    s.hasKey = true;
    EXPECT_EQ(blocker(s), (Blocker { "Chosen mic is unavailable.", "Sound", BlockerAction::openSound }));
    // The first device shares a prefix with the chosen id, so only an exact match finds "Desk
    // mic".
    s.devices = { { "gone-2", "Other" }, { "gone", "Desk mic" } };
    EXPECT_EQ(blocker(s), std::nullopt);
    // The status line shows the device's name, not the stored id.
    EXPECT_EQ(readinessStatus(s), QString::fromUtf8("Server model ready · Desk mic · Permissions OK"));

    State local = readyState();
    EXPECT_EQ(readinessStatus(local), QString::fromUtf8("small.en_217MB · System mic · Permissions OK"));
    local.hasKey = false; // the local engine never checks the key
    EXPECT_EQ(blocker(local), std::nullopt);
    local.engine = SpeechEngineKind::openAICompatible;
    EXPECT_EQ(engineStatus(local), "Server key missing");
    // No devices are listed in this state, so any chosen id counts as unavailable, while an empty
    // choice means the system microphone.
    local.inputDeviceUID = "x";
    EXPECT_EQ(microphoneStatus(local), "Mic unavailable");
}

TEST(HomeModelTest, CaptureHintsAndTooltip)
{
    EXPECT_EQ(talkHint(SessionModifier::shift), "Talk, or hold Shift and drag");
    // The first argument is the key held for the crosshair, the second the key that draws. Without
    // a drawing key the text sends the user to the pens on the bar instead.
    EXPECT_EQ(captureTooltip(SessionModifier::control, SessionModifier::option),
        "Hold Control for the crosshair, then drag. Hold Option to draw. Release it to save that tile. Speech alone "
        "pastes the transcript. A capture pastes the picture with the words.");
    EXPECT_EQ(captureTooltip(SessionModifier::shift, std::nullopt),
        "Hold Shift for the crosshair, then drag. Hold Shift, pick a pen on the bar, and draw. Release Shift to save "
        "that tile. Speech alone pastes the transcript. A capture pastes the picture with the words.");
}

TEST(HomeModelTest, TotalsTakeSingularLabelsAtOne)
{
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));
    // Minutes are rounded to the nearest: 30 seconds count as 1 and 29 seconds as 0.
    auto entries = stripEntries(SessionLibrary::totals({ session("a", start, 30, 1, 1) }));
    EXPECT_EQ(entries[0], (StripEntry { 1, "Session" }));
    EXPECT_EQ(entries[1], (StripEntry { 1, "Tile" }));
    EXPECT_EQ(entries[2], (StripEntry { 1, "Word" }));
    EXPECT_EQ(entries[3], (StripEntry { 1, "Minute" }));
    // Zero takes the plural, like two; the singular is for exactly one.
    entries = stripEntries(SessionLibrary::totals({ session("a", start, 29, 2, 0) }));
    EXPECT_EQ(entries[1], (StripEntry { 2, "Tiles" }));
    EXPECT_EQ(entries[2], (StripEntry { 0, "Words" }));
    EXPECT_EQ(entries[3], (StripEntry { 0, "Minutes" }));
    entries = stripEntries(SessionLibrary::totals({}));
    EXPECT_EQ(entries[0], (StripEntry { 0, "Sessions" }));
}

TEST(HomeModelTest, RowsThatFitTheRecentList)
{
    struct Row {
        double height;
        int entries;
        RecentRows expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each result is the number of rows and the height of one. At 1000 the count stops at 12
    // although more rows of 40 would fit, and 30 entries then share the space: 1000 / 12 = 83.3,
    // floored to 83. Zero, negative, NaN and infinite heights all give one row of 40; converting
    // NaN or infinity to an integer is undefined in C++, so they have to be caught before that.
    const Row rows[] = {
        { 119.6, 3, { 3, 40 } }, // floor(119.6 / 3) = 39, raised to 40
        { 1000, 30, { 12, 83 } },
        { 1000, 3, { 12, 40 } }, // 12 fit, the three shown keep the unit
        { 80, 30, { 2, 40 } },
        { 0, 30, { 1, 40 } },
        { -5, 30, { 1, 40 } },
        { nan, 30, { 1, 40 } },
        { inf, 30, { 1, 40 } },
        { 19, 30, { 1, 40 } }, // never below one row
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        EXPECT_EQ(recentRows(row.height, row.entries), row.expected);
    }
}

TEST(HomeModelTest, WeekFiguresBarsAndLabels)
{
    // Bars run from 2 to 56 in proportion to the scale: 250 of 500 gives 28, while 1 of 500 would
    // give about 0.1 and is raised to 2.
    EXPECT_EQ(barHeight(0, 1), 2);
    EXPECT_EQ(barHeight(1, 1), 56);
    EXPECT_EQ(barHeight(500, 500), 56);
    EXPECT_EQ(barHeight(250, 500), 28);
    EXPECT_EQ(barHeight(1, 500), 2); // never below the minimum

    const QTimeZone zone = QTimeZone::systemTimeZone();
    // With a Sunday as today, the seven days are Monday the 7th to Sunday the 13th, which lines
    // the bars up with the M to S labels below.
    const QDateTime now(QDate(2026, 12, 13), QTime(15, 0), zone); // a Sunday
    // Days are counted by the calendar, not in blocks of 24 hours. "six" at 00:01 on the 7th is
    // inside and "seven", two minutes earlier on the 6th, is outside. The sessions are out of date
    // order, so the result cannot lean on their order.
    const QList<SessionSummary> sessions { session("today", now.addSecs(-60), 5, 0, 1),
        session("six", QDateTime(QDate(2026, 12, 7), QTime(0, 1), zone), 5, 0, 500),
        session("two", QDateTime(QDate(2026, 12, 11), QTime(8, 0), zone), 5, 0, 250),
        session("seven", QDateTime(QDate(2026, 12, 6), QTime(23, 59), zone), 5, 0, 9000) };
    const Week w = week(sessions, now, zone);
    // Oldest day first and today last, with zeros for days without sessions.
    EXPECT_EQ(w.words, (std::array<qint64, 7> { 500, 0, 0, 0, 250, 0, 1 }));
    // 500 + 250 + 1 = 751; the 9000 words of the day before the window would show up here at once.
    EXPECT_EQ(w.total, 751);
    EXPECT_EQ(w.best, 500);
    EXPECT_EQ(w.scale, 500);
    // The scale follows the best day down to 1, so a single word fills the whole bar, as
    // barHeight(1, 1) shows.
    EXPECT_EQ(week({ session("one", now, 5, 0, 1) }, now, zone).scale, 1);

    // A fixed locale, since both the weekday letters and the comma in 12,345 depend on it.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QStringList labels;
    for (int i = 0; i < 7; ++i)
        labels << weekdayLabel(i, now.date(), english);
    EXPECT_EQ(labels, (QStringList { "M", "T", "W", "T", "F", "S", "S" }));
    EXPECT_EQ(weekCaption(0, english), "No words this week yet");
    EXPECT_EQ(weekCaption(12345, english), QString::fromUtf8("Best day · 12,345 words"));
}

TEST(HomeModelTest, HoverClaimSurvivesALateExit)
{
    std::optional<QString> hovered;
    // Takes the row claimed so far, whether the pointer entered or left, and the row reporting it.
    hovered = hoveredAfter(hovered, true, "a");
    hovered = hoveredAfter(hovered, true, "b"); // b entered before a reported its exit
    // An exit clears the claim only if that row still holds it; otherwise the late report from a
    // would wipe out b's highlight.
    hovered = hoveredAfter(hovered, false, "a");
    EXPECT_EQ(hovered, "b");
    hovered = hoveredAfter(hovered, false, "b");
    EXPECT_EQ(hovered, std::nullopt);
}

TEST(HomeModelTest, RecentAccessibleLabel)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now(QDate(2026, 12, 13), QTime(15, 0), zone);
    SessionSummary s = session("a", QDateTime(QDate(2026, 12, 13), QTime(9, 5), zone), 5, 0, 1234);
    // An empty preview is read out as "No speech", even though the session has words.
    EXPECT_EQ(recentAccessibleLabel(s, now, zone), "9:05, No speech, 1234 words");
    s.preview = "Hello";
    EXPECT_EQ(recentAccessibleLabel(s, now, zone), "9:05, Hello, 1234 words");
}

TEST(HomeThumbnailCacheTest, DecodesSquareAtTheRatioKeepsSixtyFourAndRetriesFailures)
{
    QTemporaryDir dir;
    // Twice as wide as high, so a square result shows that the decoder does not just scale the
    // picture with its proportions kept.
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::red);
    const QString widePath = dir.filePath("wide.png");
    ASSERT_TRUE(wide.save(widePath));
    for (qreal ratio : { 1.0, 2.0 }) {
        const std::optional<QImage> image = HomeThumbnailCache::decode(widePath, 28, ratio);
        ASSERT_TRUE(image);
        // 28 points become 28 pixels at ratio 1 and 56 at ratio 2; with the ratio stored in the
        // image, both are painted 28 points wide.
        EXPECT_EQ(image->size(), QSize(int(28 * ratio), int(28 * ratio)));
        EXPECT_EQ(image->devicePixelRatio(), ratio);
    }

    HomeThumbnailCache cache;
    const QString missing = dir.filePath("later.png");
    // A failed decode must leave no entry behind. If the failure were remembered, a thumbnail
    // written a moment later would never appear.
    EXPECT_EQ(cache.image(missing, 1), std::nullopt);
    EXPECT_FALSE(cache.contains(missing));
    ASSERT_TRUE(wide.save(missing));
    EXPECT_TRUE(cache.image(missing, 1)); // tried again, now found
    EXPECT_TRUE(cache.contains(missing));

    // Together with later.png this makes 71 different paths, more than the cache may hold, so
    // older entries have to give way.
    for (int i = 0; i < 70; ++i) {
        const QString path = dir.filePath(QStringLiteral("t%1.png").arg(i));
        ASSERT_TRUE(wide.save(path));
        ASSERT_TRUE(cache.image(path, 1));
    }
    EXPECT_EQ(cache.count(), HomeThumbnailCache::capacity);
    // The newest entry survives, so a full cache still takes in new images instead of turning them
    // away.
    EXPECT_TRUE(cache.contains(dir.filePath("t69.png")));
}
