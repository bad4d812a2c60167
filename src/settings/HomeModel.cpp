/*
 * Turns settings and measured facts into the texts, flags and sizes of the Home page, through free
 * functions that keep nothing between calls. stateFrom copies the settings' part into a State, the
 * caller fills in the rest, and the checklist, blocker and status functions derive their answers
 * from that one value. They share permissionsOn and keyStored, so the checklist and the readiness
 * verdict agree on what counts as ready. The remaining functions work out row, bar and label
 * figures from their arguments alone.
 */
#include "settings/HomeModel.h"

#include "app/AppSettings.h"
#include "input/SessionKeys.h"

#include <algorithm>
#include <cmath>

namespace tolvane::HomeModel {

// The breakpoint itself counts as wide: 720 is wide, 719.9 is compact.
bool isWide(double contentWidth) { return contentWidth >= compactBreakpoint; }

// With a current width of 720, a report of 720.4 gives none and a report of 721 gives 721. A NaN
// report fails the first comparison, so it never replaces a good width.
std::optional<double> measuredWidth(double current, double reported)
{
    if (reported > 1 && std::abs(reported - current) > 0.5)
        return reported;
    return std::nullopt;
}

double completeContentHeight(double visibleHeight) { return std::max(visibleHeight, completeMinHeight); }

// The button works in two phases only: idle, where it starts, and recording, where it stops. In
// any other phase it still reads "Start" but is disabled, while the status text tells what is
// going on.
SessionCard sessionCard(const SessionPhase& phase)
{
    const bool recording = phase.is(SessionPhase::Kind::recording);
    const QString status = phase.statusText();
    return SessionCard {
        .status = status.isEmpty() ? QStringLiteral("Start a session") : status,
        .buttonTitle = recording ? QStringLiteral("Stop") : QStringLiteral("Start"),
        .buttonEnabled = recording || phase.is(SessionPhase::Kind::idle),
        .accessibleLabel = recording ? QStringLiteral("Stop session") : QStringLiteral("Start session"),
    };
}

QString buttonHint(const HotkeyChord& chord) { return QStringLiteral("Shortcut ") + chord.displayString(); }

// An id that matches no stored entry gives none, the same as no id at all, so the texts that use
// the name fall back to the built-in variant.
std::optional<QString> customModelName(const AppSettings& settings)
{
    const std::optional<QString>& id = settings.customModelID();
    if (!id || id->isEmpty())
        return std::nullopt;
    for (const CustomWhisperModel& model : settings.customModels()) {
        if (model.id == *id)
            return model.name;
    }
    return std::nullopt;
}

// Fields not assigned here keep their defaults. Until the caller fills them in, the state reads as
// no model on disk, no key, no sessions and no devices.
State stateFrom(const AppSettings& settings)
{
    State state;
    state.engine = settings.speechEngine();
    state.speechModel = settings.speechModel();
    state.customModelName = customModelName(settings);
    state.chord = settings.chord();
    state.clipboardChord = settings.clipboardChord();
    state.clipboardHistoryEnabled = settings.clipboardHistoryEnabled();
    state.inputDeviceUID = settings.inputDeviceUID();
    state.screenshotKey = settings.screenshotKey();
    state.annotateKey = settings.annotateKey();
    return state;
}

bool permissionsOn(const Permissions::Status& status)
{
    return status.accessibility && status.microphone && status.screen;
}

// The wording follows missingSummary, while the row's done flag follows permissionsOn. The two
// have to agree on which permissions count, or a row marked done could carry an "Off:" text.
QString permissionsDetail(const Permissions::Status& status)
{
    const std::optional<QString> missing = Permissions::missingSummary(status);
    if (!missing)
        return QStringLiteral("Screen Recording, Microphone, and Accessibility are on.");
    return QStringLiteral("Off: ") + *missing
        + QStringLiteral(". Accessibility and Screen Recording need an X11 session; Microphone needs an audio input. "
                         "Fix that, then Check again.");
}

namespace {

bool isServer(const State& state) { return state.engine == SpeechEngineKind::openAICompatible; }

// The built-in row the stored variant names, or the default where it names none this computer
// can run.
const SpeechModelChoice& namedChoice(const QString& variant)
{
    const SpeechModelChoice* row = SpeechModelChoice::find(variant);
    if (!row || row->appleSiliconOnly || row->backend == OnDeviceSpeechBackend::parakeet)
        return SpeechModelChoice::defaultChoice();
    return *row;
}

// A key behind a locked keyring is stored: the session's unlock prompt reads it.
bool keyStored(const State& state) { return state.hasKey || state.keyLocked; }

} // namespace

// Each engine looks at its own facts: modelOnDisk is ignored for a server, and the key flags are
// ignored on the device. readinessBlocker applies the same split, so change both together.
bool speechModelReady(const State& state) { return isServer(state) ? keyStored(state) : state.modelOnDisk; }

QString speechModelDetail(const State& state)
{
    if (isServer(state)) {
        // Tested before keyLocked, so a key that has been read wins when both flags are set and
        // the keyring is not mentioned.
        if (state.hasKey)
            return QStringLiteral("OpenAI-compatible server is configured.");
        if (state.keyLocked)
            return QStringLiteral("OpenAI-compatible server is configured. Its API key is read once the keyring is "
                                  "unlocked.");
        return QStringLiteral("Add a server API key on the Models page.");
    }
    if (!state.modelOnDisk)
        return QStringLiteral("Download a speech model on the Models page.");
    // A custom model in use is the one on disk; the stored built-in variant is not.
    if (state.customModelName)
        return *state.customModelName + QStringLiteral(" is on this computer.");
    const SpeechModelChoice& row = namedChoice(state.speechModel);
    return row.title + QStringLiteral(" (") + row.variant + QStringLiteral(") is on this computer.");
}

// The cases run in the same order as in readinessBlocker, permissions first and then the key or
// the model, so the hint names the first obstacle still in the way. An unavailable microphone is
// not mentioned here.
QString firstTakeDetail(const State& state)
{
    const QString chord = state.chord.displayString();
    if (!permissionsOn(state.permissions))
        return QStringLiteral("Turn on permissions above, then press Start or ") + chord + u'.';
    if (isServer(state)) {
        if (keyStored(state))
            return QStringLiteral("Press Start or ") + chord + QStringLiteral(", speak, then stop.");
        return QStringLiteral("Add a server API key on the Models page, then press Start or ") + chord + u'.';
    }
    if (state.modelOnDisk) {
        return QStringLiteral("Press Start or ") + chord
            + QStringLiteral(", speak, then stop. History fills in after your first take.");
    }
    return QStringLiteral("Download a speech model on the Models page, then press Start or ") + chord + u'.';
}

// The list has four rows in every state, in display order. Each done flag is worked out afresh
// from the state, so a row can go back to not done, for instance when clipboard history is turned
// off.
QList<ChecklistItem> checklistItems(const State& state)
{
    const bool permissions = permissionsOn(state.permissions);
    QList<ChecklistItem> items;
    items.append({ permissions, QStringLiteral("Permissions"), permissionsDetail(state.permissions),
        permissions ? Trail::none : Trail::permissionButtons });
    items.append({ state.clipboardHistoryEnabled, QStringLiteral("Clipboard history"),
        state.clipboardHistoryEnabled
            ? state.clipboardChord.displayString() + QStringLiteral(" opens history. Off anytime in General.")
            : QStringLiteral("Turn on in General — or finish welcome setup. Uses Accessibility you already grant "
                             "for paste."),
        Trail::none });
    items.append({ speechModelReady(state), QStringLiteral("Speech model"), speechModelDetail(state), Trail::none });
    const qint64 n = state.sessionCount;
    // Plain digits: no group separator.
    const QString sessions = QString::number(n) + QStringLiteral(" session") + (n == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" in History.");
    // One session in the library is enough, whatever the permissions or the model are now. The
    // hint from firstTakeDetail is used only while the count is zero.
    items.append({ n > 0, QStringLiteral("First take"), n > 0 ? sessions : firstTakeDetail(state), Trail::none });
    return items;
}

int doneCount(const QList<ChecklistItem>& items)
{
    return int(std::count_if(items.begin(), items.end(), [](const ChecklistItem& item) { return item.done; }));
}

// An empty list counts as all done, because 0 equals 0.
bool allDone(const QList<ChecklistItem>& items) { return doneCount(items) == items.size(); }

QString progressText(int done, int total)
{
    return (QString::number(done) + QStringLiteral(" of ") + QString::number(total) + QStringLiteral(" done")).toUpper();
}

// For a width of 200, 1 of 4 done gives 50. A total of zero gives 0 instead of a division by zero,
// and a negative width is raised to 0. A done count above the total is not capped, so callers
// should keep it within the total.
double progressWidth(double width, int done, int total)
{
    if (total <= 0)
        return 0;
    return std::max(0.0, width * double(done) / double(total));
}

// The first match wins, so a user with several problems is shown one at a time: permissions, then
// the model or the key, then the microphone. Reordering the checks changes which button is
// offered.
std::optional<Blocker> readinessBlocker(const State& state)
{
    if (!permissionsOn(state.permissions)) {
        return Blocker { QStringLiteral("Turn on ") + Permissions::missingSummary(state.permissions).value_or(QString())
                + u'.',
            QStringLiteral("Fix"), BlockerAction::fixPermissions };
    }
    if (!isServer(state) && !state.modelOnDisk)
        return Blocker { QStringLiteral("Download a speech model on Models."), QStringLiteral("Models"),
            BlockerAction::openModels };
    if (isServer(state) && !keyStored(state))
        return Blocker { QStringLiteral("Add a server API key on Models."), QStringLiteral("Models"),
            BlockerAction::openModels };
    // An empty id stands for the system microphone and is not looked up. A chosen id is a blocker
    // when the device list is empty too, since none_of is true for an empty range, so the devices
    // must be filled in before this is asked.
    if (!state.inputDeviceUID.isEmpty()
        && std::none_of(state.devices.begin(), state.devices.end(),
            [&](const AudioInputDevice& device) { return device.id == state.inputDeviceUID; }))
        return Blocker { QStringLiteral("Chosen mic is unavailable."), QStringLiteral("Sound"), BlockerAction::openSound };
    return std::nullopt;
}

QString engineStatus(const State& state)
{
    if (isServer(state)) {
        if (state.hasKey)
            return QStringLiteral("Server model ready");
        return state.keyLocked ? QStringLiteral("Server key in locked keyring") : QStringLiteral("Server key missing");
    }
    if (!state.modelOnDisk)
        return QStringLiteral("Model not downloaded");
    return state.customModelName.value_or(state.speechModel);
}

// Uses the same lookup as readinessBlocker, so "Mic unavailable" appears in exactly the states
// where the chosen microphone would block.
QString microphoneStatus(const State& state)
{
    if (state.inputDeviceUID.isEmpty())
        return QStringLiteral("System mic");
    for (const AudioInputDevice& device : state.devices) {
        if (device.id == state.inputDeviceUID)
            return device.name;
    }
    return QStringLiteral("Mic unavailable");
}

// The permissions part is fixed text and is not looked up, so the line is true only for a state
// that passes permissionsOn.
QString readinessStatus(const State& state)
{
    return engineStatus(state) + QStringLiteral(" · ") + microphoneStatus(state) + QStringLiteral(" · Permissions OK");
}

QString talkHint(SessionModifier screenshotKey) { return QStringLiteral("Talk, or ") + SessionKeys::dragHint(screenshotKey); }

QString captureTooltip(SessionModifier screenshotKey, std::optional<SessionModifier> annotateKey)
{
    return QStringLiteral("Hold ") + SessionModifiers::displayName(screenshotKey)
        + QStringLiteral(" for the crosshair, then drag. ") + SessionKeys::drawHint(screenshotKey, annotateKey)
        + QStringLiteral(" Speech alone pastes the transcript. A capture pastes the picture with the words.");
}

// Only exactly 1 takes the singular: 0 gives "Sessions", 1 gives "Session".
std::array<StripEntry, 4> stripEntries(const SessionLibrary::Totals& totals)
{
    const auto entry = [](qint64 n, const char* one, const char* many) {
        return StripEntry { n, QString::fromLatin1(n == 1 ? one : many) };
    };
    return { entry(totals.sessions, "Session", "Sessions"), entry(totals.tiles, "Tile", "Tiles"),
        entry(totals.words, "Word", "Words"), entry(totals.minutes, "Minute", "Minutes") };
}

QString stripTitle(const StripEntry& entry, bool reading)
{
    return entry.label.toUpper() + (reading ? QStringLiteral(" SO FAR") : QString());
}

// A height of 205 gives floor(205.5 / 40) = 5 rows, and with at least 5 entries each row grows to
// 41 to use up the space. A height of 600 would hold 15 rows, is capped at 12, and the rows grow
// to 50. With fewer entries than rows the height stays at 40, so a short list is not stretched. A
// zero, negative or non-finite height gives one row of 40.
RecentRows recentRows(double height, int entries)
{
    const bool usable = std::isfinite(height) && height > 0;
    int rows = 1;
    // The extra 0.5 lets a height just short of a full row still count: 199.6 gives 5 rows. The
    // clamp comes before the conversion because turning an out-of-range double into an int is
    // undefined.
    if (usable)
        rows = int(std::clamp(std::floor((height + 0.5) / rowUnit), 1.0, double(recentLimit)));
    double rowHeight = rowUnit;
    if (usable && entries >= rows && rows >= 1)
        rowHeight = std::max(rowUnit, std::floor(height / rows));
    return { rows, rowHeight };
}

QString recentAccessibleLabel(const SessionSummary& summary, const QDateTime& now, const QTimeZone& zone)
{
    const QString preview = summary.preview.isEmpty() ? QStringLiteral("No speech") : summary.preview;
    return SessionLibrary::dayLabel(summary.started, now, zone) + QStringLiteral(", ") + preview
        + QStringLiteral(", ") + QString::number(summary.words) + QStringLiteral(" words");
}

// When the pointer moves from row A to row B, B's enter may arrive before A's exit. The exit then
// finds B as the current row, does not match it, and B stays hovered.
std::optional<QString> hoveredAfter(const std::optional<QString>& current, bool inside, const QString& id)
{
    if (inside)
        return id;
    // An empty optional never equals an id, so an exit while nothing is hovered falls through and
    // returns none as well.
    if (current == id)
        return std::nullopt;
    return current;
}

// The scale is the best day's count, so that day's bar fills the chart in barHeight. It stays at 1
// for a week without words, which keeps it usable as a divisor.
Week week(const QList<SessionSummary>& sessions, const QDateTime& now, const QTimeZone& zone)
{
    Week w;
    w.words = SessionLibrary::wordsPerDay(sessions, now, zone);
    for (qint64 v : w.words) {
        w.total += v;
        w.best = std::max(w.best, v);
    }
    w.scale = w.best >= 2 ? w.best : 1;
    return w;
}

// At a scale of 400, 200 words give 28 of the 56 units, and 5 words give 0.7, which is raised to
// 2. Days without words get the same minimum, so each column stays visible. A count above the
// scale would pass the chart's height, so use the scale from week().
double barHeight(qint64 words, qint64 scale)
{
    if (words < 1)
        return minBarHeight;
    return std::max(minBarHeight, double(words) / double(std::max<qint64>(scale, 1)) * chartHeight);
}

// Index 6 is the reference day itself and index 0 is six days before it. Where the subtraction
// leaves the range of valid dates, the reference day's own name is used.
QString weekdayLabel(int index, QDate referenceDay, const QLocale& locale)
{
    QDate day = referenceDay.addDays(index - 6);
    if (!day.isValid())
        day = referenceDay;
    QString name = locale.dayName(day.dayOfWeek(), QLocale::NarrowFormat);
    // Locales without narrow names give the day's number: take the short name's first letter.
    if (name.isEmpty() || !name.front().isLetter())
        name = locale.dayName(day.dayOfWeek(), QLocale::ShortFormat).left(1);
    return name.toUpper();
}

// The locale groups the digits, so 1234 reads "1,234" in US English, unlike the session count in
// the checklist.
QString weekCaption(qint64 best, const QLocale& locale)
{
    if (best < 1)
        return QStringLiteral("No words this week yet");
    return QStringLiteral("Best day · ") + locale.toString(best) + QStringLiteral(" words");
}

} // namespace tolvane::HomeModel
