/*
 * Keeps the app's settings in memory, loads them from UserDefaults and writes changes back. Most
 * settings are rows of one static table that loadRow and write interpret alike; shortcuts, custom
 * models and a few operations are written by hand. The constructor calls load(), which raises
 * m_isLoading, so setters that run meanwhile neither store nor fire callbacks. A setter as a rule
 * checks, then asks the outside party that may refuse, then assigns the member with its signal,
 * stores it and last fires the callback. Chords, session keys and behaviour depend on each other,
 * so they are settled together.
 */
#include "app/AppSettings.h"

#include "app/ErrorSentences.h"
#include "app/SettingsKeys.h"
#include "input/HotkeyActivationMachine.h"
#include "input/HotkeyCenter.h"
#include "input/ModifierFlags.h"
#include "platform/LoginItem.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "speech/TranscriptionLanguage.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <tuple>
#include <type_traits>

namespace tolvane {

namespace Keys = SettingsKeys;

namespace {

// A chord from two keys: both integers within the unsigned 32-bit range; anything else is none.
std::optional<HotkeyChord> readChord(const UserDefaults& d, const QString& codeKey, const QString& modifiersKey)
{
    // Both halves are read as 64-bit numbers, so the range test comes before the narrowing:
    // 4294967296 would otherwise turn into key code 0. One missing or bad half makes the whole
    // chord none.
    const auto code = d.typedInt(codeKey);
    const auto mask = d.typedInt(modifiersKey);
    auto inRange = [](qint64 v) { return v >= 0 && v <= qint64(0xFFFFFFFFu); };
    if (!code || !mask || !inRange(*code) || !inRange(*mask))
        return std::nullopt;
    return HotkeyChord { std::uint32_t(*code), std::uint32_t(*mask) };
}

void storeChord(UserDefaults& d, const QString& codeKey, const QString& modifiersKey, const HotkeyChord& chord)
{
    d.set(codeKey, qint64(chord.keyCode));
    d.set(modifiersKey, qint64(chord.carbonModifiers));
}

// No annotate key is stored as the word off, which loadSessionKeys tells apart from a key that was
// never stored.
QString annotateRaw(std::optional<SessionModifier> annotate)
{
    return annotate ? SessionModifiers::rawValue(*annotate) : QStringLiteral("off");
}

bool hasBit(const HotkeyChord& chord, SessionModifier key)
{
    return chord.heldModifierBits() & SessionModifiers::carbonBit(key);
}

// True for chords the clipboard shortcut must not take: a key with no modifier that is neither fn
// alone nor a bare F key, and Space with Command unless Control or Shift is held too.
// Command+Option+Space is therefore reserved, Command+Shift+Space is not.
bool isReservedClipboardChord(const HotkeyChord& chord)
{
    const auto m = chord.countedModifiers();
    if (m == 0 && !chord.isFnAlone() && !chord.isBareFKey())
        return true;
    return chord.keyCode == HotkeyChord::spaceKeyCode && (m & CarbonModifiers::command)
        && !(m & (CarbonModifiers::control | CarbonModifiers::shift));
}

// The stored names of the markup tools.
const char* const kToolNames[] = { "pen", "highlighter", "arrow", "rectangle", "text" };

// The enum value is the index, so kToolNames has to keep the order of AnnotationTool and grow with
// it, as does the loop bound in toolFromRawValue.
QString toolRawValue(AnnotationTool tool)
{
    return QString::fromLatin1(kToolNames[int(tool)]);
}

std::optional<AnnotationTool> toolFromRawValue(const QString& raw)
{
    for (int i = 0; i < 5; ++i)
        if (raw == QLatin1String(kToolNames[i]))
            return AnnotationTool(i);
    return std::nullopt;
}

// A number outside a row's range clamps to it; NaN clamps to the low end.
template <typename T> struct Range {
    T low, high;
};
// Spelled out: clang before 17 deduces no aggregate's arguments.
template <typename T> Range(T, T) -> Range<T>;

template <typename T> T clampedTo(T value, const Range<T>& range)
{
    if constexpr (std::is_floating_point_v<T>) {
        // std::clamp returns NaN unchanged because both its comparisons are false, so NaN is
        // caught first.
        if (std::isnan(value))
            return range.low;
    }
    return std::clamp(value, range.low, range.high);
}

// How a type is kept under a key: the typed reading (absent, or of another type, reads as empty)
// and the stored form.
template <typename T> struct Codec;

template <> struct Codec<bool> {
    static std::optional<bool> read(const UserDefaults& d, const QString& key) { return d.typedBool(key); }
    static QVariant stored(bool value) { return value; }
};

template <> struct Codec<int> {
    // Saturated, so a range sees a stored number beyond int as beyond its high end.
    static std::optional<int> read(const UserDefaults& d, const QString& key)
    {
        const auto value = d.typedInt(key);
        if (!value)
            return std::nullopt;
        // A plain cast would wrap 3000000000 to a negative number, and clipboardHistoryLimit would
        // end at 20 instead of 500.
        return int(std::clamp<qint64>(*value, INT_MIN, INT_MAX));
    }
    static QVariant stored(int value) { return qint64(value); }
};

template <> struct Codec<double> {
    static std::optional<double> read(const UserDefaults& d, const QString& key) { return d.typedDouble(key); }
    static QVariant stored(double value) { return value; }
};

template <> struct Codec<QString> {
    static std::optional<QString> read(const UserDefaults& d, const QString& key) { return d.typedString(key); }
    static QVariant stored(const QString& value) { return value; }
};

// A list of texts; entries of another type are left out.
template <> struct Codec<QStringList> {
    static std::optional<QStringList> read(const UserDefaults& d, const QString& key)
    {
        const auto stored = d.typedArray(key);
        if (!stored)
            return std::nullopt;
        QStringList texts;
        for (const auto& v : *stored)
            if (v.typeId() == QMetaType::QString)
                texts.append(v.toString());
        return texts;
    }
    static QVariant stored(const QStringList& value)
    {
        QVariantList list;
        for (const auto& text : value)
            list.append(text);
        return list;
    }
};

// Enumerations are kept as their case names; an unknown name reads as empty.
template <typename E, std::optional<E> (*fromRaw)(const QString&), QString (*toRaw)(E)> struct CaseNameCodec {
    static std::optional<E> read(const UserDefaults& d, const QString& key)
    {
        const auto raw = d.typedString(key);
        return raw ? fromRaw(*raw) : std::nullopt;
    }
    static QVariant stored(E value) { return toRaw(value); }
};

// Binds the fromRawValue and rawValue templates for one enumeration. The general Codec is only
// declared, so a row of a new type does not compile until it has a specialisation.
template <typename E> struct SettingsEnumCodec : CaseNameCodec<E, fromRawValue<E>, rawValue<E>> { };
template <> struct Codec<SoundTheme> : SettingsEnumCodec<SoundTheme> { };
template <> struct Codec<IslandStyle> : SettingsEnumCodec<IslandStyle> { };
template <> struct Codec<ClipboardSortMode> : SettingsEnumCodec<ClipboardSortMode> { };
template <> struct Codec<ClipboardPopupPosition> : SettingsEnumCodec<ClipboardPopupPosition> { };
template <> struct Codec<ClipboardPinEdge> : SettingsEnumCodec<ClipboardPinEdge> { };
template <>
struct Codec<AppAppearance> : CaseNameCodec<AppAppearance, AppAppearances::fromRawValue, AppAppearances::rawValue> { };
template <>
struct Codec<SpeechEngineKind> : CaseNameCodec<SpeechEngineKind, speechEngineKindFromRaw, rawValue> { };
template <> struct Codec<AnnotationTool> : CaseNameCodec<AnnotationTool, toolFromRawValue, toolRawValue> { };

// The lenient Boolean reading: a number or a "yes"/"true" text counts; anything else stored is false.
std::optional<bool> lenientBool(const UserDefaults& d, const QString& key)
{
    // boolValue has no way to say absent, so the key is looked up first and the row's fallback
    // still applies.
    if (!d.contains(key))
        return std::nullopt;
    return d.boolValue(key);
}

// "mini" is the old name of the compact island.
std::optional<IslandStyle> islandStyleOrOldName(const UserDefaults& d, const QString& key)
{
    // The old name is only understood here, not replaced: islandStyle is not written back, so mini
    // stays stored until the style is next set.
    if (d.typedString(key) == u"mini")
        return IslandStyle::compact;
    return Codec<IslandStyle>::read(d, key);
}

// A model that is no usable catalogue row becomes the default row.
QString usableSpeechModel(const QString& variant)
{
    // find gives null for an unknown variant, so that and a row that is not usable both end at the
    // default.
    const auto* row = SpeechModelChoice::find(variant);
    return row && row->isUsable() ? row->variant : SpeechModelChoice::defaultChoice().variant;
}

QString trimmedOr(const QString& value, const QString& fallback)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

template <typename... Rows> constexpr std::size_t bytesOfRows(std::type_identity<std::tuple<Rows...>>)
{
    return (sizeof(std::remove_reference_t<Rows>) + ...);
}

} // namespace

// MARK: The table

// What a row may add to its key, type and default. The range and the fix apply at load and in the
// operation; nothing read at load is stored back unless the row says so.
template <typename T> struct Rules {
    std::optional<Range<T>> range = std::nullopt;
    T (*fix)(const T&) = nullptr;
    // Replaces the type's own reading (a lenient one, or an old name).
    std::optional<T> (*read)(const UserDefaults&, const QString&) = nullptr;
    bool writtenBack = false;
    // What the operation does besides storing: the callback it fires, and whether an unchanged
    // value stores nothing.
    std::function<void()> AppSettings::*notify = nullptr;
    // Compared after range and fix. It also holds back the signal and the callback, not just the
    // store.
    bool skipUnchanged = false;
};

// Ties a stored key to a member, its change signal and its fallback. It holds member pointers
// rather than values, so the one static table serves any AppSettings object.
template <typename T> struct AppSettings::Setting {
    QLatin1StringView key;
    T AppSettings::*member;
    void (AppSettings::*changed)();
    T fallback; // absent or unusable
    Rules<T> rules = {};

    // Range first, then fix, so a fix sees a value already in range. loadRow, write and
    // selectSpeechModel share it, which keeps loaded and newly set values under the same rules.
    T normalized(T value) const
    {
        if (rules.range)
            value = clampedTo(value, *rules.range);
        if (rules.fix)
            value = rules.fix(value);
        return value;
    }
};

// The keys kept as they stand, one row each. A row without an operation belongs to a plain
// assignment (it loads, and whoever assigns stores). Operations with more to do than the row says
// are written out below and take the row's key from here: launch at login, the appearance, the
// speech model and the history switch. The shortcut keys and the custom models have rules of their
// own (two keys per chord, migrations, checks against each other) and stay outside the table.
struct AppSettings::Table {
    using S = AppSettings;

    Setting<IslandStyle> islandStyle { Keys::islandStyle, &S::m_islandStyle, &S::islandStyleChanged,
        IslandStyle::classic, { .read = islandStyleOrOldName, .notify = &S::onChromeChange } };
    Setting<bool> soundEnabled { Keys::soundEnabled, &S::m_soundEnabled, &S::soundEnabledChanged, true };
    // A volume of 1.5 becomes 1.0, and NaN becomes 0.0.
    Setting<double> soundVolume { Keys::soundVolume, &S::m_soundVolume, &S::soundVolumeChanged, 0.7,
        { .range = Range { 0.0, 1.0 } } };
    Setting<SoundTheme> soundTheme { Keys::soundTheme, &S::m_soundTheme, &S::soundThemeChanged, SoundTheme::classic };
    Setting<QString> inputDeviceUID { Keys::inputDeviceUID, &S::m_inputDeviceUID, &S::inputDeviceUIDChanged, {} };
    Setting<bool> raiseInputVolume { Keys::raiseInputVolume, &S::m_raiseInputVolume, &S::raiseInputVolumeChanged,
        false, { .read = lenientBool } };
    Setting<AnnotationTool> defaultTool { Keys::defaultTool, &S::m_defaultTool, &S::defaultToolChanged,
        AnnotationTool::pen, { .skipUnchanged = true } };
    Setting<QString> defaultColorName { Keys::defaultColorName, &S::m_defaultColorName, &S::defaultColorNameChanged,
        QStringLiteral("red"), { .skipUnchanged = true } };

    Setting<bool> launchAtLogin { Keys::launchAtLogin, &S::m_launchAtLogin, &S::launchAtLoginChanged, false,
        { .read = lenientBool } };
    Setting<bool> keepWindowOnTop { Keys::keepWindowOnTop, &S::m_keepWindowOnTop, &S::keepWindowOnTopChanged, false,
        { .read = lenientBool, .notify = &S::onAppChange } };
    Setting<bool> errorLogging { Keys::errorLogging, &S::m_errorLogging, &S::errorLoggingChanged, false,
        { .read = lenientBool } };
    Setting<bool> showInDock { Keys::showInDock, &S::m_showInDock, &S::showInDockChanged, true,
        { .notify = &S::onAppChange } };
    Setting<AppAppearance> appearance { Keys::appearance, &S::m_appearance, &S::appearanceChanged,
        AppAppearance::system };

    Setting<double> silenceStopSeconds { Keys::silenceStopSeconds, &S::m_silenceStopSeconds,
        &S::silenceStopSecondsChanged, 0.0 };
    Setting<double> maxSessionMinutes { Keys::maxSessionMinutes, &S::m_maxSessionMinutes,
        &S::maxSessionMinutesChanged, 0.0 };
    Setting<bool> normalizeSpeech { Keys::normalizeSpeech, &S::m_normalizeSpeech, &S::normalizeSpeechChanged, false,
        { .read = lenientBool } };
    Setting<bool> pasteOnStop { Keys::pasteOnStop, &S::m_pasteOnStop, &S::pasteOnStopChanged, true };
    Setting<bool> returnOnShift { Keys::returnOnShift, &S::m_returnOnShift, &S::returnOnShiftChanged, false,
        { .read = lenientBool } };
    Setting<bool> capitalizeTranscript { Keys::capitalizeTranscript, &S::m_capitalizeTranscript,
        &S::capitalizeTranscriptChanged, false, { .read = lenientBool } };

    // An absent or unusable model is replaced by the default and, as this is the sole row written
    // back, the replacement is stored at load.
    Setting<QString> speechModel { Keys::speechModel, &S::m_speechModel, &S::speechModelChanged,
        SpeechModelChoice::defaultChoice().variant, { .fix = usableSpeechModel, .writtenBack = true } };
    // A code changed by normalizedCode at load changes in memory only; the stored text stays until
    // the next set.
    Setting<QString> transcriptionLanguage { Keys::transcriptionLanguage, &S::m_transcriptionLanguage,
        &S::transcriptionLanguageChanged, QStringLiteral("en"), { .fix = TranscriptionLanguage::normalizedCode } };
    Setting<SpeechEngineKind> speechEngine { Keys::speechEngine, &S::m_speechEngine, &S::speechEngineChanged,
        SpeechEngineKind::onDevice, { .notify = &S::onSpeechSelectionChange, .skipUnchanged = true } };
    // Blank text means the default: a URL of spaces is trimmed to nothing, and when set that way
    // the default is stored in its place.
    Setting<QString> openAIBaseURL { Keys::openAIBaseURL, &S::m_openAIBaseURL, &S::openAIBaseURLChanged,
        kDefaultOpenAIBaseURL, { .fix = [](const QString& url) { return trimmedOr(url, kDefaultOpenAIBaseURL); } } };
    Setting<QString> openAIModel { Keys::openAIModel, &S::m_openAIModel, &S::openAIModelChanged, kDefaultOpenAIModel,
        { .fix = [](const QString& model) { return trimmedOr(model, kDefaultOpenAIModel); } } };

    Setting<bool> clipboardHistoryEnabled { Keys::clipboardHistoryEnabled, &S::m_clipboardHistoryEnabled,
        &S::clipboardHistoryEnabledChanged, true };
    // A limit of 5 becomes 20 and one of 1000 becomes 500, at load as well as when set.
    Setting<int> clipboardHistoryLimit { Keys::clipboardHistoryLimit, &S::m_clipboardHistoryLimit,
        &S::clipboardHistoryLimitChanged, 200, { .range = Range { 20, 500 } } };
    Setting<bool> clipboardPasteAutomatically { Keys::clipboardPasteAutomatically, &S::m_clipboardPasteAutomatically,
        &S::clipboardPasteAutomaticallyChanged, false };
    Setting<bool> clipboardPasteWithoutFormatting { Keys::clipboardPasteWithoutFormatting,
        &S::m_clipboardPasteWithoutFormatting, &S::clipboardPasteWithoutFormattingChanged, false,
        { .read = lenientBool } };
    Setting<bool> clipboardSaveFiles { Keys::clipboardSaveFiles, &S::m_clipboardSaveFiles,
        &S::clipboardSaveFilesChanged, true };
    Setting<bool> clipboardSaveImages { Keys::clipboardSaveImages, &S::m_clipboardSaveImages,
        &S::clipboardSaveImagesChanged, true };
    Setting<bool> clipboardSaveText { Keys::clipboardSaveText, &S::m_clipboardSaveText,
        &S::clipboardSaveTextChanged, true };
    Setting<ClipboardSortMode> clipboardSortMode { Keys::clipboardSortMode, &S::m_clipboardSortMode,
        &S::clipboardSortModeChanged, ClipboardSortMode::lastCopy };
    Setting<ClipboardPopupPosition> clipboardPopupPosition { Keys::clipboardPopupPosition, &S::m_clipboardPopupPosition,
        &S::clipboardPopupPositionChanged, ClipboardPopupPosition::cursor };
    Setting<ClipboardPinEdge> clipboardPinEdge { Keys::clipboardPinEdge, &S::m_clipboardPinEdge,
        &S::clipboardPinEdgeChanged, ClipboardPinEdge::top };
    Setting<double> clipboardImageHeight { Keys::clipboardImageHeight, &S::m_clipboardImageHeight,
        &S::clipboardImageHeightChanged, 40.0, { .range = Range { 24.0, 120.0 } } };
    Setting<int> clipboardPreviewDelayMs { Keys::clipboardPreviewDelayMs, &S::m_clipboardPreviewDelayMs,
        &S::clipboardPreviewDelayMsChanged, 400, { .range = Range { 0, 2000 } } };
    Setting<bool> clipboardShowSearchField { Keys::clipboardShowSearchField, &S::m_clipboardShowSearchField,
        &S::clipboardShowSearchFieldChanged, true };
    Setting<bool> clipboardShowFooter { Keys::clipboardShowFooter, &S::m_clipboardShowFooter,
        &S::clipboardShowFooterChanged, true };
    Setting<QStringList> clipboardIgnoredApps { Keys::clipboardIgnoredApps, &S::m_clipboardIgnoredApps,
        &S::clipboardIgnoredAppsChanged, {} };
    Setting<bool> clipboardIgnoreConcealed { Keys::clipboardIgnoreConcealed, &S::m_clipboardIgnoreConcealed,
        &S::clipboardIgnoreConcealedChanged, true };
    Setting<bool> clipboardCapturePaused { Keys::clipboardCapturePaused, &S::m_clipboardCapturePaused,
        &S::clipboardCapturePausedChanged, false, { .read = lenientBool } };
    Setting<bool> clipboardClearOnQuit { Keys::clipboardClearOnQuit, &S::m_clipboardClearOnQuit,
        &S::clipboardClearOnQuitChanged, false, { .read = lenientBool } };
    Setting<bool> clipboardClearSystemClipboard { Keys::clipboardClearSystemClipboard,
        &S::m_clipboardClearSystemClipboard, &S::clipboardClearSystemClipboardChanged, false, { .read = lenientBool } };

    // Every row, in loading order.
    auto all() const
    {
        return std::tie(islandStyle, soundEnabled, soundVolume, soundTheme, inputDeviceUID, raiseInputVolume,
            defaultTool, defaultColorName, launchAtLogin, keepWindowOnTop, errorLogging, showInDock, appearance,
            silenceStopSeconds, maxSessionMinutes, normalizeSpeech, pasteOnStop, returnOnShift, capitalizeTranscript,
            speechModel, transcriptionLanguage, speechEngine, openAIBaseURL, openAIModel, clipboardHistoryEnabled,
            clipboardHistoryLimit, clipboardPasteAutomatically, clipboardPasteWithoutFormatting, clipboardSaveFiles,
            clipboardSaveImages, clipboardSaveText, clipboardSortMode, clipboardPopupPosition, clipboardPinEdge,
            clipboardImageHeight, clipboardPreviewDelayMs, clipboardShowSearchField, clipboardShowFooter,
            clipboardIgnoredApps, clipboardIgnoreConcealed, clipboardCapturePaused, clipboardClearOnQuit,
            clipboardClearSystemClipboard);
    }
};

const AppSettings::Table& AppSettings::table()
{
    // all() names every row: the rows are pointer-aligned, so they fill the table without gaps.
    using Rows = decltype(std::declval<const Table&>().all());
    // A row declared in Table but left out of all() would never be loaded; it makes Table larger
    // than the sum and stops the build instead.
    static_assert(sizeof(Table) == bytesOfRows(std::type_identity<Rows> {}), "a row is missing from all()");
    // Made on first use, when the speech catalogue is there to name the default model.
    static const Table rows;
    return rows;
}

template <typename T> void AppSettings::loadRow(const Setting<T>& row)
{
    const auto read = row.rules.read ? row.rules.read : Codec<T>::read;
    const std::optional<T> stored = read(m_defaults, row.key);
    // The fallback passes through normalized too, so even a default obeys the row's range and fix.
    const T value = row.normalized(stored.value_or(row.fallback));
    // An empty stored compares unequal to any value, so an absent key is written as well as a
    // corrected one.
    if (row.rules.writtenBack && stored != value)
        m_defaults.set(row.key, Codec<T>::stored(value));
    // Set directly rather than through assign, so loading a row emits no change signal from here.
    this->*row.member = value;
}

// The operation of a row: the value ranged and fixed, assigned, then stored and announced unless loading.
template <typename T> void AppSettings::write(const Setting<T>& row, T value)
{
    // Normalizing comes first so that the comparison, the member and the store all see the same
    // value: for the history limit, a request for 900 is kept as 500.
    value = row.normalized(value);
    if (row.rules.skipUnchanged && value == this->*row.member)
        return;
    assign(this->*row.member, value, row.changed);
    if (m_isLoading)
        return;
    // Stored before the callback, so a callback that reads UserDefaults or the member finds the
    // new value.
    store(row);
    if (row.rules.notify)
        fire(this->*row.rules.notify);
}

template <typename T> void AppSettings::store(const Setting<T>& row)
{
    m_defaults.set(row.key, Codec<T>::stored(this->*row.member));
}

AppSettings& AppSettings::shared()
{
    // Lives as long as the process.
    static AppSettings* const instance = new AppSettings(UserDefaults::standard());
    return *instance;
}

// m_applyAppearance has to be set before load() runs, since load() ends by calling it.
AppSettings::AppSettings(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_applyAppearance(applyAppAppearance)
{
    load();
}

void AppSettings::fire(const std::function<void()>& callback) const
{
    // An unset callback is skipped. During load nothing fires, because other members may not have
    // been read yet.
    if (callback && !m_isLoading)
        callback();
}

// MARK: Load

void AppSettings::load()
{
    UserDefaults& d = m_defaults;
    m_isLoading = true;

    const auto hotkeys = loadHotkeys(d);
    m_chord = hotkeys.chord;
    m_cancelChord = hotkeys.cancelChord;
    m_screenshotKey = hotkeys.screenshotKey;
    m_annotateKey = hotkeys.annotateKey;
    m_clipboardChord = loadClipboardChord(d);
    m_hotkeyBehavior = loadHotkeyBehavior(d);

    // The comma fold runs loadRow once for each row, from left to right in the order of all().
    std::apply([this](const auto&... row) { (loadRow(row), ...); }, table().all());

    m_customModels = CustomWhisperModel::loadAll(d);
    m_customModelID.reset();
    if (const auto id = CustomWhisperModel::selectedID(d)) {
        // A selected id counts only while its model is still in the list; otherwise the selection
        // stays empty.
        if (std::any_of(m_customModels.begin(), m_customModels.end(), [&](const auto& m) { return m.id == *id; }))
            m_customModelID = id;
    }

    m_loginItemNote.reset();

    m_isLoading = false;
    // Called directly and not through fire, so the appearance is applied at startup without
    // onAppChange running.
    applyAppearance();
}

void AppSettings::applyAppearance()
{
    if (m_applyAppearance)
        m_applyAppearance(m_appearance);
}

// MARK: Shortcut loading

HotkeyChord AppSettings::defaultClipboardChord()
{
    // loadClipboardChord returns this without testing it, so it must not be a chord that
    // isReservedClipboardChord refuses.
    return { 8, CarbonModifiers::command | CarbonModifiers::shift };
}

HotkeyChord AppSettings::loadChord(UserDefaults& d)
{
    const auto stored = readChord(d, Keys::chordKeyCode, Keys::chordModifiers);
    // The flag marks that the migration below has run. From then on Control+Option+Space is an
    // ordinary choice and is kept.
    if (d.contains(Keys::chordMigrated))
        return stored.value_or(HotkeyChord::fnAlone());
    // Set even when no chord is stored, so a new installation never goes through the replacement
    // later.
    d.set(Keys::chordMigrated, true);
    // Only Control+Option+Space is replaced by fn alone, in the store too; any other stored chord
    // passes through unchanged.
    if (stored == HotkeyChord { HotkeyChord::spaceKeyCode, CarbonModifiers::control | CarbonModifiers::option }) {
        storeChord(d, Keys::chordKeyCode, Keys::chordModifiers, HotkeyChord::fnAlone());
        return HotkeyChord::fnAlone();
    }
    return stored.value_or(HotkeyChord::fnAlone());
}

std::optional<HotkeyChord> AppSettings::loadOptionalChord(const UserDefaults& d)
{
    const auto chord = readChord(d, Keys::cancelChordKeyCode, Keys::cancelChordModifiers);
    if (chord && chord->isValid())
        return chord;
    return std::nullopt;
}

std::optional<AppSettings::SessionKeyPair> AppSettings::loadSessionKeys(const UserDefaults& d)
{
    const auto screenshot = SessionModifiers::fromRawValue(d.typedString(Keys::screenshotKey).value_or(QString()));
    const auto annotateText = d.typedString(Keys::annotateKey);
    // The two keys count as a pair: if either is missing or unknown, the caller falls back to
    // defaults for both.
    if (!screenshot || !annotateText)
        return std::nullopt;
    if (*annotateText == u"off")
        return SessionKeyPair { *screenshot, std::nullopt };
    const auto annotate = SessionModifiers::fromRawValue(*annotateText);
    // Shift is refused as the annotate key here as in sessionKeyConflictMessage, so a stored shift
    // sends the pair to the defaults.
    if (!annotate || *annotate == SessionModifier::shift)
        return std::nullopt;
    return SessionKeyPair { *screenshot, annotate };
}

AppSettings::SessionKeyPair AppSettings::defaultSessionKeys(const HotkeyChord& chord,
    const std::optional<HotkeyChord>& cancelChord)
{
    // The solo key holds Control, so with it the annotate key defaults to Option.
    for (auto candidate : { SessionModifier::control, SessionModifier::option }) {
        // Takes the first key that neither chord holds. If the chord holds Control and the cancel
        // chord holds Option, both candidates fail and annotating is off.
        if (!hasBit(chord, candidate) && !(cancelChord && hasBit(*cancelChord, candidate)))
            return { SessionModifier::shift, candidate };
    }
    return { SessionModifier::shift, std::nullopt };
}

// Gives the sentence for the first clash found, or nothing when the keys fit. The pair is tested
// against itself first, then the screenshot key and the annotate key in turn against the chord and
// the cancel chord.
std::optional<QString> AppSettings::sessionKeyConflictMessage(SessionModifier screenshot,
    std::optional<SessionModifier> annotate, const HotkeyChord& chord, const std::optional<HotkeyChord>& cancelChord)
{
    if (annotate && *annotate == screenshot)
        return SessionModifiers::displayName(screenshot) + QStringLiteral(" cannot both grab the screen and draw.");
    if (annotate && *annotate == SessionModifier::shift)
        return SessionModifiers::displayName(*annotate) + QStringLiteral(" cannot be the annotate key.");
    std::vector<SessionModifier> held { screenshot };
    if (annotate)
        held.push_back(*annotate);
    for (auto key : held) {
        const QString name = SessionModifiers::displayName(key);
        if (hasBit(chord, key))
            return QStringLiteral("Start and stop uses ") + chord.displayString() + QStringLiteral(", so ") + name
                + QStringLiteral(" stays free for it.");
        if (cancelChord && hasBit(*cancelChord, key))
            return QStringLiteral("Cancel recording uses ") + cancelChord->displayString() + QStringLiteral(", so ")
                + name + QStringLiteral(" stays free for it.");
    }
    return std::nullopt;
}

// Settles the four shortcuts together: first the chord, then the cancel chord, then the session
// keys chosen to suit both. A clash costs the session keys first, then the chord, and last the
// cancel chord.
AppSettings::HotkeySettings AppSettings::loadHotkeys(UserDefaults& d)
{
    HotkeyChord chord = loadChord(d);
    if (!chord.isValid())
        chord = HotkeyChord::fnAlone();
    std::optional<HotkeyChord> cancel = loadOptionalChord(d);
    SessionKeyPair keys = loadSessionKeys(d).value_or(defaultSessionKeys(chord, cancel));
    if (sessionKeyConflictMessage(keys.screenshotKey, keys.annotateKey, chord, cancel))
        keys = defaultSessionKeys(chord, cancel);
    if (chord.conflictMessage(keys.screenshotKey, keys.annotateKey)) {
        chord = HotkeyChord::fnAlone();
        // With the chord replaced, the keys are worked out again, because they were chosen for the
        // chord just dropped.
        keys = defaultSessionKeys(chord, cancel);
    }
    if (cancel && cancel->conflictMessage(keys.screenshotKey, keys.annotateKey))
        cancel.reset(); // for this run only; its keys stay stored

    const QString screenshotRaw = SessionModifiers::rawValue(keys.screenshotKey);
    const QString annotateText = annotateRaw(keys.annotateKey);
    // Both keys are written when either differs, so the stored pair is complete and matches what
    // is in use.
    if (d.typedString(Keys::screenshotKey) != screenshotRaw || d.typedString(Keys::annotateKey) != annotateText) {
        d.set(Keys::screenshotKey, screenshotRaw);
        d.set(Keys::annotateKey, annotateText);
    }
    return { chord, cancel, keys.screenshotKey, keys.annotateKey };
}

// Derives the behaviour from older keys when no readable one is stored. pushToTalk true gives
// holdOnly and false gives toggleOnly; a chord without pushToTalk gives toggleOnly; with neither
// key it is holdAndDoubleTap. The result is stored, so later loads stop at the first test.
HotkeyBehavior AppSettings::loadHotkeyBehavior(UserDefaults& d)
{
    if (const auto stored = HotkeyBehaviors::fromRawValue(d.typedString(Keys::hotkeyBehavior).value_or(QString())))
        return *stored;
    // loadHotkeys runs before this and stores a chord only when it replaces one already there. If
    // it stored one on a new installation, the test for chordKeyCode would take that for an older
    // one.
    HotkeyBehavior behavior = HotkeyBehavior::holdAndDoubleTap;
    if (d.contains(Keys::pushToTalk))
        behavior = d.boolValue(Keys::pushToTalk) ? HotkeyBehavior::holdOnly : HotkeyBehavior::toggleOnly;
    else if (d.contains(Keys::chordKeyCode))
        behavior = HotkeyBehavior::toggleOnly; // an older installation
    d.set(Keys::hotkeyBehavior, HotkeyBehaviors::rawValue(behavior));
    return behavior;
}

HotkeyChord AppSettings::loadClipboardChord(const UserDefaults& d)
{
    const auto chord = readChord(d, Keys::clipboardChordKeyCode, Keys::clipboardChordModifiers);
    if (!chord || isReservedClipboardChord(*chord))
        return defaultClipboardChord();
    return *chord;
}

// MARK: Shortcut operations

void AppSettings::storeBehavior(HotkeyBehavior behavior)
{
    assign(m_hotkeyBehavior, behavior, &AppSettings::hotkeyBehaviorChanged);
    if (m_isLoading)
        return;
    m_defaults.set(Keys::hotkeyBehavior, HotkeyBehaviors::rawValue(behavior));
    // Kept in step with the newer key: false for toggleOnly, true for the two hold behaviours.
    // loadHotkeyBehavior looks at it only when hotkeyBehavior gives nothing.
    m_defaults.set(Keys::pushToTalk, behavior != HotkeyBehavior::toggleOnly);
}

HotkeyBehavior AppSettings::effectiveHotkeyBehavior() const
{
    return HotkeyActivationMachine::effectiveBehavior(m_hotkeyBehavior, m_chord);
}

void AppSettings::setHotkeyBehavior(HotkeyBehavior behavior)
{
    // The member and the store keep what was asked, while the centre gets what the chord can do.
    // With a chord that cannot be held, holdOnly is stored but toggleOnly goes to the centre; a
    // later chord that can be held then gets holdOnly in changeChord.
    const HotkeyBehavior effective = m_chord.isHoldCapable() ? behavior : HotkeyBehavior::toggleOnly;
    storeBehavior(behavior);
    if (m_hotkeyCenter && !m_isLoading)
        m_hotkeyCenter->setBehavior(effective);
}

// Gives the annotate key that would go with a new chord, changing nothing. A key that differs from
// the default for the present chord stays. One that equals it follows: annotate on Control, with a
// new chord holding Control, moves to Option if the new chord and the cancel chord leave Option
// free.
std::optional<SessionModifier> AppSettings::annotateKeyWith(const HotkeyChord& chord) const
{
    if (m_annotateKey != defaultSessionKeys(m_chord, m_cancelChord).annotateKey)
        return m_annotateKey;
    const auto followed = defaultSessionKeys(chord, m_cancelChord).annotateKey;
    // A default the screenshot key already holds cannot be taken; the hold stays.
    if (sessionKeyConflictMessage(m_screenshotKey, followed, chord, m_cancelChord))
        return m_annotateKey;
    return followed;
}

std::optional<QString> AppSettings::sessionChordConflict(const HotkeyChord& chord) const
{
    // Tests against the annotate key as it would be after the change, so a clash that the key
    // would step out of is not reported.
    return chord.conflictMessage(m_screenshotKey, annotateKeyWith(chord));
}

bool AppSettings::setChord(const HotkeyChord& chord) { return changeChord(chord).taken; }

AppSettings::ChordChange AppSettings::changeChord(const HotkeyChord& chord)
{
    // Has to come first: annotateKeyWith compares with the default for m_chord, which this method
    // replaces further down.
    const std::optional<SessionModifier> annotate = annotateKeyWith(chord);
    if (chord.conflictMessage(m_screenshotKey, annotate))
        return {};
    if (m_cancelChord == chord || m_clipboardChord == chord)
        return {};
    HotkeyBehavior behavior = HotkeyBehavior::toggleOnly;
    // holdOnly carries over to another chord that can be held. Any other behaviour becomes
    // holdAndDoubleTap, and a chord that cannot be held gets toggleOnly.
    if (chord.isHoldCapable())
        behavior = m_hotkeyBehavior == HotkeyBehavior::holdOnly ? HotkeyBehavior::holdOnly : HotkeyBehavior::holdAndDoubleTap;
    // The centre registers the new chord with its behaviour before anything here changes, so a
    // refusal leaves the chord, the behaviour and their keys as they were.
    if (m_hotkeyCenter && !m_isLoading && !m_hotkeyCenter->setChord(chord, behavior))
        return {};
    if (behavior != m_hotkeyBehavior)
        storeBehavior(behavior);
    ChordChange change { true, std::nullopt };
    if (annotate != m_annotateKey) {
        // The hold followed the chord; turned off, nothing on screen would say why drawing stopped.
        if (!annotate)
            change.note = QStringLiteral("Start and stop uses ") + chord.displayString()
                + QStringLiteral(", so the annotate key is Off now.");
        assign(m_annotateKey, annotate, &AppSettings::annotateKeyChanged);
        if (!m_isLoading)
            m_defaults.set(Keys::annotateKey, annotateRaw(annotate));
    }
    // Assigned last, so whoever listens to chordChanged finds the behaviour and the annotate key
    // already matching.
    assign(m_chord, chord, &AppSettings::chordChanged);
    if (!m_isLoading)
        storeChord(m_defaults, Keys::chordKeyCode, Keys::chordModifiers, chord);
    return change;
}

// Leaves the recording to HotkeyChord and supplies two callbacks: one that explains a clash and
// one that takes the chord. The second can answer only yes or no, so the note from changeChord
// travels out through the captured variable.
HotkeyChord::RecordOutcome AppSettings::recordSessionChord(const KeyEvent& event)
{
    std::optional<QString> note;
    HotkeyChord::RecordOutcome outcome = HotkeyChord::recordSessionChord(event,
        [this](const HotkeyChord& chord) { return sessionChordConflict(chord); },
        [this, &note](const HotkeyChord& chord) {
            ChordChange change = changeChord(chord);
            note = change.note;
            return change.taken;
        });
    if (outcome.kind != HotkeyChord::RecordOutcome::Kind::refused && note)
        outcome.sentence = *note;
    return outcome;
}

bool AppSettings::setCancelChord(const std::optional<HotkeyChord>& chord)
{
    if (chord) {
        // Here the annotate key is taken as it is: a new cancel chord does not move it, unlike a
        // new session chord.
        if (chord->conflictMessage(m_screenshotKey, m_annotateKey) || *chord == m_chord || *chord == m_clipboardChord)
            return false;
    }
    // The centre goes first, with an empty chord too; if it refuses, the member and the stored
    // keys are untouched.
    if (m_hotkeyCenter && !m_isLoading && !m_hotkeyCenter->setCancelChord(chord))
        return false;
    assign(m_cancelChord, chord, &AppSettings::cancelChordChanged);
    if (m_isLoading)
        return true;
    if (chord) {
        storeChord(m_defaults, Keys::cancelChordKeyCode, Keys::cancelChordModifiers, *chord);
    } else {
        // Both keys go, so readChord finds nothing at the next load and the cancel chord stays
        // unset.
        m_defaults.remove(Keys::cancelChordKeyCode);
        m_defaults.remove(Keys::cancelChordModifiers);
    }
    return true;
}

bool AppSettings::setClipboardChord(const HotkeyChord& chord)
{
    if (isReservedClipboardChord(chord))
        return false;
    if (chord == m_chord || m_cancelChord == chord)
        return false;
    // A chord is offered for registration only while the history is on and connected; otherwise it
    // is just stored. A refusal leaves the old chord and its keys in place.
    if (m_clipboardHistoryEnabled && m_clipboardHistory && !m_isLoading && !m_clipboardHistory->registerHotKey(chord))
        return false;
    assign(m_clipboardChord, chord, &AppSettings::clipboardChordChanged);
    if (!m_isLoading)
        storeChord(m_defaults, Keys::clipboardChordKeyCode, Keys::clipboardChordModifiers, chord);
    return true;
}

std::optional<QString> AppSettings::setSessionKeys(SessionModifier screenshot, std::optional<SessionModifier> annotate)
{
    // An empty result means accepted, and setting the present pair again counts as that.
    if (screenshot == m_screenshotKey && annotate == m_annotateKey)
        return std::nullopt;
    if (annotate && *annotate == screenshot) {
        const QString name = SessionModifiers::displayName(screenshot);
        // Both sentences describe the same clash and differ in which key moved. With screenshot on
        // Shift and annotate on Control, moving screenshot to Control says that Control already
        // draws; moving annotate to Shift says that Shift already grabs the screen.
        if (screenshot != m_screenshotKey)
            return name + QStringLiteral(" already draws. Change the annotate key first.");
        return name + QStringLiteral(" already grabs the screen. Pick another key, or Off.");
    }
    if (auto conflict = sessionKeyConflictMessage(screenshot, annotate, m_chord, m_cancelChord))
        return conflict;
    // Nothing is assigned until every check has passed, so a refusal never leaves half a pair.
    assign(m_screenshotKey, screenshot, &AppSettings::screenshotKeyChanged);
    assign(m_annotateKey, annotate, &AppSettings::annotateKeyChanged);
    if (!m_isLoading) {
        m_defaults.set(Keys::screenshotKey, SessionModifiers::rawValue(screenshot));
        m_defaults.set(Keys::annotateKey, annotateRaw(annotate));
    }
    return std::nullopt;
}

// MARK: Operations made from the table

void AppSettings::setSoundVolume(double volume) { write(table().soundVolume, volume); }
void AppSettings::setSoundTheme(SoundTheme theme) { write(table().soundTheme, theme); }
void AppSettings::setKeepWindowOnTop(bool onTop) { write(table().keepWindowOnTop, onTop); }
void AppSettings::setShowInDock(bool show) { write(table().showInDock, show); }
void AppSettings::setIslandStyle(IslandStyle style) { write(table().islandStyle, style); }
void AppSettings::setSpeechEngine(SpeechEngineKind engine) { write(table().speechEngine, engine); }
void AppSettings::setTranscriptionLanguage(const QString& code) { write(table().transcriptionLanguage, code); }
void AppSettings::setOpenAIBaseURL(const QString& url) { write(table().openAIBaseURL, url); }
void AppSettings::setOpenAIModel(const QString& model) { write(table().openAIModel, model); }
void AppSettings::setDefaultTool(AnnotationTool tool) { write(table().defaultTool, tool); }
void AppSettings::setDefaultColorName(const QString& name) { write(table().defaultColorName, name); }
void AppSettings::setClipboardHistoryLimit(int limit) { write(table().clipboardHistoryLimit, limit); }
void AppSettings::setClipboardSortMode(ClipboardSortMode mode) { write(table().clipboardSortMode, mode); }
void AppSettings::setClipboardPopupPosition(ClipboardPopupPosition position)
{
    write(table().clipboardPopupPosition, position);
}
void AppSettings::setClipboardPinEdge(ClipboardPinEdge edge) { write(table().clipboardPinEdge, edge); }
void AppSettings::setClipboardImageHeight(double height) { write(table().clipboardImageHeight, height); }
void AppSettings::setClipboardPreviewDelayMs(int delay) { write(table().clipboardPreviewDelayMs, delay); }
void AppSettings::setClipboardIgnoredApps(const QStringList& apps) { write(table().clipboardIgnoredApps, apps); }

// MARK: Operations with more to do

void AppSettings::setLaunchAtLogin(bool enabled)
{
    // While loading, the value is only taken over; the system's login item is not touched.
    if (m_isLoading) {
        assign(m_launchAtLogin, enabled, &AppSettings::launchAtLoginChanged);
        return;
    }
    const auto loginItem = Platform::isInstalled() ? Platform::current().loginItem : nullptr;
    try {
        // Thrown inside the try so that a missing login item ends in the same note as a failure of
        // setEnabled.
        if (!loginItem)
            throw std::runtime_error("Launch at login is not available.");
        // The system is asked before the member changes, so m_launchAtLogin does not claim a state
        // that was refused.
        loginItem->setEnabled(enabled);
    } catch (...) {
        // The switch stays as it was and nothing is stored; the note carries the reason.
        assign(m_loginItemNote, std::optional<QString>(errorDescription(std::current_exception())),
            &AppSettings::loginItemNoteChanged);
        return;
    }
    assign(m_launchAtLogin, enabled, &AppSettings::launchAtLoginChanged);
    assign(m_loginItemNote, std::optional<QString>(), &AppSettings::loginItemNoteChanged);
    store(table().launchAtLogin);
}

void AppSettings::setAppearance(AppAppearance appearance)
{
    // Checked by hand because this setter does not go through write, and a repeat would apply the
    // appearance and fire onAppChange again.
    if (appearance == m_appearance)
        return;
    assign(m_appearance, appearance, &AppSettings::appearanceChanged);
    if (m_isLoading)
        return;
    applyAppearance();
    store(table().appearance);
    fire(onAppChange);
}

void AppSettings::selectSpeechModel(const QString& variant)
{
    // Unknown or unusable variants end at the default model, by the same rule as at load.
    assign(m_speechModel, table().speechModel.normalized(variant), &AppSettings::speechModelChanged);
    // Choosing a catalogue model ends a custom selection, in memory here and in the store below; a
    // selection left behind there would be picked up again by load().
    assign(m_customModelID, std::optional<QString>(), &AppSettings::customModelIDChanged);
    if (m_isLoading)
        return;
    CustomWhisperModel::setSelectedID(std::nullopt, m_defaults);
    store(table().speechModel);
    fire(onSpeechSelectionChange);
}

void AppSettings::selectCustomModel(const QString& id)
{
    // An id that is not in the loaded list is ignored without a word. After a model is added to
    // the store, reloadCustomModels has to run before it can be selected.
    if (std::none_of(m_customModels.begin(), m_customModels.end(), [&](const auto& m) { return m.id == id; }))
        return;
    assign(m_customModelID, std::optional<QString>(id), &AppSettings::customModelIDChanged);
    if (m_isLoading)
        return;
    // The catalogue choice in m_speechModel is left as it is, so it is still there once the custom
    // selection ends.
    CustomWhisperModel::setSelectedID(id, m_defaults);
    fire(onSpeechSelectionChange);
}

void AppSettings::removeCustomModel(const QString& id)
{
    if (m_isLoading)
        return;
    CustomWhisperModel::remove(id, m_defaults);
    // Read back from the store rather than erased from the list, so the member shows what was
    // really kept.
    assign(m_customModels, CustomWhisperModel::loadAll(m_defaults), &AppSettings::customModelsChanged);
    // Removing a model that is not selected changes the list but not the selection, so no callback
    // is needed.
    if (m_customModelID == id) {
        assign(m_customModelID, std::optional<QString>(), &AppSettings::customModelIDChanged);
        fire(onSpeechSelectionChange);
    }
}

void AppSettings::reloadCustomModels()
{
    assign(m_customModels, CustomWhisperModel::loadAll(m_defaults), &AppSettings::customModelsChanged);
}

// Unlike selectSpeechModel this does not fire onSpeechSelectionChange, so a caller acting on the
// change has to do so itself. It takes defaultWhisperChoice, not the table's fallback, and does
// not pass it through the row's fix.
void AppSettings::fallBackToDefaultWhisperModel()
{
    assign(m_customModelID, std::optional<QString>(), &AppSettings::customModelIDChanged);
    assign(m_speechModel, SpeechModelChoice::defaultWhisperChoice().variant, &AppSettings::speechModelChanged);
    if (m_isLoading)
        return;
    CustomWhisperModel::setSelectedID(std::nullopt, m_defaults);
    store(table().speechModel);
    assign(m_customModels, CustomWhisperModel::loadAll(m_defaults), &AppSettings::customModelsChanged);
}

void AppSettings::setClipboardHistoryEnabled(bool enabled)
{
    // write comes first, so the member and the store already hold the new state when the history
    // reacts. The row does not skip unchanged values, so a repeated call reaches the history
    // again.
    write(table().clipboardHistoryEnabled, enabled);
    if (!m_isLoading && m_clipboardHistory)
        m_clipboardHistory->setHistoryEnabled(enabled);
}

void AppSettings::addIgnoredApp(const QString& bundleIdentifier)
{
    const QString trimmed = bundleIdentifier.trimmed();
    // The comparison is made on the trimmed text and minds upper and lower case, so " org.app " is
    // a duplicate of "org.app" but "Org.App" is not.
    if (trimmed.isEmpty() || m_clipboardIgnoredApps.contains(trimmed))
        return;
    setClipboardIgnoredApps(m_clipboardIgnoredApps + QStringList { trimmed });
}

} // namespace tolvane
