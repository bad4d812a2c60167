#include "app/AppSettings.h"

#include "app/ErrorSentences.h"
#include "input/HotkeyCenter.h"
#include "input/ModifierFlags.h"
#include "platform/LoginItem.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "speech/TranscriptionLanguage.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <memory>

namespace tolvane {

namespace {

namespace Keys {
const QString keyCode = QStringLiteral("hotkey.keyCode");
const QString modifiers = QStringLiteral("hotkey.modifiers");
const QString cancelKeyCode = QStringLiteral("hotkey.cancel.keyCode");
const QString cancelModifiers = QStringLiteral("hotkey.cancel.modifiers");
const QString clipboardKeyCode = QStringLiteral("clipboard.hotkey.keyCode");
const QString clipboardModifiers = QStringLiteral("clipboard.hotkey.modifiers");
const QString behavior = QStringLiteral("hotkey.behavior");
const QString pushToTalk = QStringLiteral("hotkey.pushToTalk");
const QString migrated = QStringLiteral("hotkey.migratedToOptionSpace");
const QString screenshotKey = QStringLiteral("session.screenshotKey");
const QString annotateKey = QStringLiteral("session.annotateKey");
const QString historyEnabled = QStringLiteral("clipboard.historyEnabled");
const QString historyLimit = QStringLiteral("clipboard.historyLimit");
const QString speechModel = QStringLiteral("speech.model");
const QString customModelID = QStringLiteral("speech.customModelID");
} // namespace Keys

// A chord from two keys: both integers within the unsigned 32-bit range; anything else is none.
std::optional<HotkeyChord> readChord(const UserDefaults& d, const QString& codeKey, const QString& modifiersKey)
{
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

// True unless a Boolean false is stored.
bool boolDefaultTrue(const UserDefaults& d, const QString& key)
{
    return d.typedBool(key).value_or(true);
}

QString annotateRaw(std::optional<SessionModifier> annotate)
{
    return annotate ? SessionModifiers::rawValue(*annotate) : QStringLiteral("off");
}

bool hasBit(const HotkeyChord& chord, SessionModifier key)
{
    return chord.heldModifierBits() & SessionModifiers::carbonBit(key);
}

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

} // namespace

AppSettings& AppSettings::shared()
{
    // Lives as long as the process.
    static AppSettings* const instance = new AppSettings(UserDefaults::standard());
    return *instance;
}

AppSettings::AppSettings(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_applyAppearance(applyAppAppearance)
{
    load();
}

void AppSettings::fire(const std::function<void()>& callback) const
{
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

    m_clipboardHistoryEnabled = boolDefaultTrue(d, Keys::historyEnabled);
    m_clipboardChord = loadClipboardChord(d);
    m_clipboardHistoryLimit = int(std::clamp<qint64>(d.typedInt(Keys::historyLimit).value_or(200), 20, 500));

    m_hotkeyBehavior = loadHotkeyBehavior(d);

    const auto island = d.typedString("island.style");
    m_islandStyle = island == u"mini" ? IslandStyle::compact
                                      : fromRawValue<IslandStyle>(island.value_or(QString())).value_or(IslandStyle::classic);

    m_soundEnabled = boolDefaultTrue(d, "sound.enabled");
    if (const auto volume = d.typedDouble("sound.volume"))
        m_soundVolume = std::isnan(*volume) ? 0.0 : std::clamp(*volume, 0.0, 1.0);
    else
        m_soundVolume = 0.7;
    m_soundTheme = fromRawValue<SoundTheme>(d.typedString("sound.theme").value_or(QString())).value_or(SoundTheme::classic);

    m_inputDeviceUID = d.typedString("audio.inputUID").value_or(QString());
    m_raiseInputVolume = d.boolValue("audio.raiseVolume");

    m_defaultTool = toolFromRawValue(d.typedString("tool.default").value_or(QString()))
                        .value_or(AnnotationTool::pen);
    m_defaultColorName = d.typedString("ink.default").value_or(QStringLiteral("red"));

    m_launchAtLogin = d.boolValue("app.launchAtLogin");
    m_keepWindowOnTop = d.boolValue("app.windowOnTop");
    m_errorLogging = d.boolValue("app.errorLog");
    m_showInDock = boolDefaultTrue(d, "app.showInDock");
    m_appearance = AppAppearances::fromRawValue(d.typedString("app.appearance").value_or(QString()))
                       .value_or(AppAppearance::system);

    m_silenceStopSeconds = d.typedDouble("session.silenceStop").value_or(0.0);
    m_maxSessionMinutes = d.typedDouble("session.maxMinutes").value_or(0.0);
    m_normalizeSpeech = d.boolValue("session.normalize");
    m_pasteOnStop = boolDefaultTrue(d, "session.pasteOnStop");
    m_returnOnShift = d.boolValue("session.returnOnShift");
    m_capitalizeTranscript = d.boolValue("session.capitalize");

    const auto storedModel = d.typedString(Keys::speechModel);
    const auto* row = storedModel ? SpeechModelChoice::find(*storedModel) : nullptr;
    m_speechModel = row && row->isUsable() ? row->variant : SpeechModelChoice::defaultChoice().variant;
    if (storedModel != m_speechModel)
        d.set(Keys::speechModel, m_speechModel);

    const QString language = d.typedString("speech.language").value_or(QString());
    m_transcriptionLanguage = TranscriptionLanguage::isKnownCode(language) ? language : QStringLiteral("en");

    m_speechEngine = d.typedString("speech.engine") == u"openAICompatible" ? SpeechEngineKind::openAICompatible
                                                                          : SpeechEngineKind::onDevice;

    m_customModels = CustomWhisperModel::loadAll(d);
    m_customModelID.reset();
    if (const auto id = CustomWhisperModel::selectedID(d)) {
        if (std::any_of(m_customModels.begin(), m_customModels.end(), [&](const auto& m) { return m.id == *id; }))
            m_customModelID = id;
    }

    const QString baseURL = d.typedString("speech.openai.baseURL").value_or(QString()).trimmed();
    m_openAIBaseURL = baseURL.isEmpty() ? kDefaultOpenAIBaseURL : baseURL;
    const QString model = d.typedString("speech.openai.model").value_or(QString()).trimmed();
    m_openAIModel = model.isEmpty() ? kDefaultOpenAIModel : model;

    m_loginItemNote.reset();

    loadClipboardSettings();

    m_isLoading = false;
    applyAppearance();
}

void AppSettings::loadClipboardSettings()
{
    const UserDefaults& d = m_defaults;
    setClipboardPasteAutomatically(d.typedBool("clipboard.pasteAutomatically").value_or(false));
    setClipboardPasteWithoutFormatting(d.boolValue("clipboard.pasteWithoutFormatting"));
    setClipboardSaveFiles(boolDefaultTrue(d, "clipboard.saveFiles"));
    setClipboardSaveImages(boolDefaultTrue(d, "clipboard.saveImages"));
    setClipboardSaveText(boolDefaultTrue(d, "clipboard.saveText"));
    assign(m_clipboardSortMode,
        fromRawValue<ClipboardSortMode>(d.typedString("clipboard.sortMode").value_or(QString())).value_or(ClipboardSortMode::lastCopy),
        &AppSettings::clipboardSortModeChanged);
    assign(m_clipboardPopupPosition,
        fromRawValue<ClipboardPopupPosition>(d.typedString("clipboard.popupPosition").value_or(QString()))
            .value_or(ClipboardPopupPosition::cursor),
        &AppSettings::clipboardPopupPositionChanged);
    assign(m_clipboardPinEdge,
        d.typedString("clipboard.pinEdge") == u"bottom" ? ClipboardPinEdge::bottom : ClipboardPinEdge::top,
        &AppSettings::clipboardPinEdgeChanged);
    double height = 40;
    if (const auto stored = d.typedDouble("clipboard.imageHeight"))
        height = (std::isnan(*stored) || *stored < 24) ? 24.0 : std::min(*stored, 120.0);
    assign(m_clipboardImageHeight, height, &AppSettings::clipboardImageHeightChanged);
    assign(m_clipboardPreviewDelayMs,
        int(std::clamp<qint64>(d.typedInt("clipboard.previewDelayMs").value_or(400), 0, 2000)),
        &AppSettings::clipboardPreviewDelayMsChanged);
    setClipboardShowSearchField(boolDefaultTrue(d, "clipboard.showSearchField"));
    setClipboardShowFooter(boolDefaultTrue(d, "clipboard.showFooter"));
    QStringList apps;
    if (const auto stored = d.typedArray("clipboard.ignoredApps")) {
        for (const auto& v : *stored)
            if (v.typeId() == QMetaType::QString)
                apps.append(v.toString());
    }
    assign(m_clipboardIgnoredApps, apps, &AppSettings::clipboardIgnoredAppsChanged);
    setClipboardIgnoreConcealed(boolDefaultTrue(d, "clipboard.ignoreConcealed"));
    setClipboardCapturePaused(d.boolValue("clipboard.capturePaused"));
    setClipboardClearOnQuit(d.boolValue("clipboard.clearOnQuit"));
    setClipboardClearSystemClipboard(d.boolValue("clipboard.clearSystemClipboard"));
}

void AppSettings::applyAppearance()
{
    if (m_applyAppearance)
        m_applyAppearance(m_appearance);
}

// MARK: Shortcut loading

HotkeyChord AppSettings::defaultClipboardChord()
{
    return { 8, CarbonModifiers::command | CarbonModifiers::shift };
}

HotkeyChord AppSettings::loadChord(UserDefaults& d)
{
    const auto stored = readChord(d, Keys::keyCode, Keys::modifiers);
    if (d.contains(Keys::migrated))
        return stored.value_or(HotkeyChord::fnAlone());
    d.set(Keys::migrated, true);
    if (stored == HotkeyChord { HotkeyChord::spaceKeyCode, CarbonModifiers::control | CarbonModifiers::option }) {
        storeChord(d, Keys::keyCode, Keys::modifiers, HotkeyChord::fnAlone());
        return HotkeyChord::fnAlone();
    }
    return stored.value_or(HotkeyChord::fnAlone());
}

std::optional<HotkeyChord> AppSettings::loadOptionalChord(const UserDefaults& d)
{
    const auto chord = readChord(d, Keys::cancelKeyCode, Keys::cancelModifiers);
    if (chord && chord->isValid())
        return chord;
    return std::nullopt;
}

std::optional<AppSettings::SessionKeyPair> AppSettings::loadSessionKeys(const UserDefaults& d)
{
    const auto screenshot = SessionModifiers::fromRawValue(d.typedString(Keys::screenshotKey).value_or(QString()));
    const auto annotateText = d.typedString(Keys::annotateKey);
    if (!screenshot || !annotateText)
        return std::nullopt;
    if (*annotateText == u"off")
        return SessionKeyPair { *screenshot, std::nullopt };
    const auto annotate = SessionModifiers::fromRawValue(*annotateText);
    if (!annotate || *annotate == SessionModifier::shift)
        return std::nullopt;
    return SessionKeyPair { *screenshot, annotate };
}

AppSettings::SessionKeyPair AppSettings::defaultSessionKeys(const HotkeyChord& chord,
    const std::optional<HotkeyChord>& cancelChord)
{
    // The solo key holds Control, so with it the annotate key defaults to Option.
    for (auto candidate : { SessionModifier::control, SessionModifier::option }) {
        if (!hasBit(chord, candidate) && !(cancelChord && hasBit(*cancelChord, candidate)))
            return { SessionModifier::shift, candidate };
    }
    return { SessionModifier::shift, std::nullopt };
}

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
        keys = defaultSessionKeys(chord, cancel);
    }
    if (cancel && cancel->conflictMessage(keys.screenshotKey, keys.annotateKey))
        cancel.reset(); // for this run only; its keys stay stored

    const QString screenshotRaw = SessionModifiers::rawValue(keys.screenshotKey);
    const QString annotateText = annotateRaw(keys.annotateKey);
    if (d.typedString(Keys::screenshotKey) != screenshotRaw || d.typedString(Keys::annotateKey) != annotateText) {
        d.set(Keys::screenshotKey, screenshotRaw);
        d.set(Keys::annotateKey, annotateText);
    }
    return { chord, cancel, keys.screenshotKey, keys.annotateKey };
}

HotkeyBehavior AppSettings::loadHotkeyBehavior(UserDefaults& d)
{
    if (const auto stored = HotkeyBehaviors::fromRawValue(d.typedString(Keys::behavior).value_or(QString())))
        return *stored;
    HotkeyBehavior behavior = HotkeyBehavior::holdAndDoubleTap;
    if (d.contains(Keys::pushToTalk))
        behavior = d.boolValue(Keys::pushToTalk) ? HotkeyBehavior::holdOnly : HotkeyBehavior::toggleOnly;
    else if (d.contains(Keys::keyCode))
        behavior = HotkeyBehavior::toggleOnly; // an older installation
    d.set(Keys::behavior, HotkeyBehaviors::rawValue(behavior));
    return behavior;
}

HotkeyChord AppSettings::loadClipboardChord(const UserDefaults& d)
{
    const auto chord = readChord(d, Keys::clipboardKeyCode, Keys::clipboardModifiers);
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
    m_defaults.set(Keys::behavior, HotkeyBehaviors::rawValue(behavior));
    m_defaults.set(Keys::pushToTalk, behavior != HotkeyBehavior::toggleOnly);
}

void AppSettings::setHotkeyBehavior(HotkeyBehavior behavior)
{
    const HotkeyBehavior effective = m_chord.isHoldCapable() ? behavior : HotkeyBehavior::toggleOnly;
    storeBehavior(behavior);
    if (m_hotkeyCenter && !m_isLoading)
        m_hotkeyCenter->setBehavior(effective);
}

bool AppSettings::setChord(const HotkeyChord& chord)
{
    if (chord.conflictMessage(m_screenshotKey, m_annotateKey))
        return false;
    if (m_cancelChord == chord || m_clipboardChord == chord)
        return false;
    HotkeyBehavior behavior = HotkeyBehavior::toggleOnly;
    if (chord.isHoldCapable())
        behavior = m_hotkeyBehavior == HotkeyBehavior::holdOnly ? HotkeyBehavior::holdOnly : HotkeyBehavior::holdAndDoubleTap;
    // The centre registers the new chord with its behaviour before anything here changes, so a
    // refusal leaves the chord, the behaviour and their keys as they were.
    if (m_hotkeyCenter && !m_isLoading && !m_hotkeyCenter->setChord(chord, behavior))
        return false;
    if (behavior != m_hotkeyBehavior)
        storeBehavior(behavior);
    assign(m_chord, chord, &AppSettings::chordChanged);
    if (!m_isLoading)
        storeChord(m_defaults, Keys::keyCode, Keys::modifiers, chord);
    return true;
}

bool AppSettings::setCancelChord(const std::optional<HotkeyChord>& chord)
{
    if (chord) {
        if (chord->conflictMessage(m_screenshotKey, m_annotateKey) || *chord == m_chord || *chord == m_clipboardChord)
            return false;
    }
    if (m_hotkeyCenter && !m_isLoading && !m_hotkeyCenter->setCancelChord(chord))
        return false;
    assign(m_cancelChord, chord, &AppSettings::cancelChordChanged);
    if (m_isLoading)
        return true;
    if (chord) {
        storeChord(m_defaults, Keys::cancelKeyCode, Keys::cancelModifiers, *chord);
    } else {
        m_defaults.remove(Keys::cancelKeyCode);
        m_defaults.remove(Keys::cancelModifiers);
    }
    return true;
}

bool AppSettings::setClipboardChord(const HotkeyChord& chord)
{
    if (isReservedClipboardChord(chord))
        return false;
    if (chord == m_chord || m_cancelChord == chord)
        return false;
    if (m_clipboardHistoryEnabled && m_clipboardHistory && !m_isLoading && !m_clipboardHistory->registerHotKey(chord))
        return false;
    assign(m_clipboardChord, chord, &AppSettings::clipboardChordChanged);
    if (!m_isLoading)
        storeChord(m_defaults, Keys::clipboardKeyCode, Keys::clipboardModifiers, chord);
    return true;
}

std::optional<QString> AppSettings::setSessionKeys(SessionModifier screenshot, std::optional<SessionModifier> annotate)
{
    if (screenshot == m_screenshotKey && annotate == m_annotateKey)
        return std::nullopt;
    if (annotate && *annotate == screenshot) {
        const QString name = SessionModifiers::displayName(screenshot);
        if (screenshot != m_screenshotKey)
            return name + QStringLiteral(" already draws. Change the annotate key first.");
        return name + QStringLiteral(" already grabs the screen. Pick another key, or Off.");
    }
    if (auto conflict = sessionKeyConflictMessage(screenshot, annotate, m_chord, m_cancelChord))
        return conflict;
    assign(m_screenshotKey, screenshot, &AppSettings::screenshotKeyChanged);
    assign(m_annotateKey, annotate, &AppSettings::annotateKeyChanged);
    if (!m_isLoading) {
        m_defaults.set(Keys::screenshotKey, SessionModifiers::rawValue(screenshot));
        m_defaults.set(Keys::annotateKey, annotateRaw(annotate));
    }
    return std::nullopt;
}

// MARK: General operations

void AppSettings::setSoundVolume(double volume)
{
    const double clamped = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    assign(m_soundVolume, clamped, &AppSettings::soundVolumeChanged);
    if (!m_isLoading)
        m_defaults.set("sound.volume", clamped);
}

void AppSettings::setSoundTheme(SoundTheme theme)
{
    assign(m_soundTheme, theme, &AppSettings::soundThemeChanged);
    if (!m_isLoading)
        m_defaults.set("sound.theme", rawValue(theme));
}

void AppSettings::setLaunchAtLogin(bool enabled)
{
    if (m_isLoading) {
        assign(m_launchAtLogin, enabled, &AppSettings::launchAtLoginChanged);
        return;
    }
    const auto loginItem = Platform::isInstalled() ? Platform::current().loginItem : nullptr;
    try {
        if (!loginItem)
            throw std::runtime_error("Launch at login is not available.");
        loginItem->setEnabled(enabled);
    } catch (...) {
        assign(m_loginItemNote, std::optional<QString>(errorDescription(std::current_exception())),
            &AppSettings::loginItemNoteChanged);
        return;
    }
    assign(m_launchAtLogin, enabled, &AppSettings::launchAtLoginChanged);
    assign(m_loginItemNote, std::optional<QString>(), &AppSettings::loginItemNoteChanged);
    m_defaults.set("app.launchAtLogin", enabled);
}

void AppSettings::setKeepWindowOnTop(bool onTop)
{
    assign(m_keepWindowOnTop, onTop, &AppSettings::keepWindowOnTopChanged);
    if (m_isLoading)
        return;
    m_defaults.set("app.windowOnTop", onTop);
    fire(onAppChange);
}

void AppSettings::setShowInDock(bool show)
{
    assign(m_showInDock, show, &AppSettings::showInDockChanged);
    if (m_isLoading)
        return;
    m_defaults.set("app.showInDock", show);
    fire(onAppChange);
}

void AppSettings::setAppearance(AppAppearance appearance)
{
    if (appearance == m_appearance)
        return;
    assign(m_appearance, appearance, &AppSettings::appearanceChanged);
    if (m_isLoading)
        return;
    applyAppearance();
    m_defaults.set("app.appearance", AppAppearances::rawValue(appearance));
    fire(onAppChange);
}

void AppSettings::setIslandStyle(IslandStyle style)
{
    assign(m_islandStyle, style, &AppSettings::islandStyleChanged);
    if (m_isLoading)
        return;
    m_defaults.set("island.style", rawValue(style));
    fire(onChromeChange);
}

void AppSettings::setSpeechEngine(SpeechEngineKind engine)
{
    if (engine == m_speechEngine)
        return;
    assign(m_speechEngine, engine, &AppSettings::speechEngineChanged);
    if (m_isLoading)
        return;
    m_defaults.set("speech.engine", rawValue(engine));
    fire(onSpeechSelectionChange);
}

void AppSettings::selectSpeechModel(const QString& variant)
{
    const auto* row = SpeechModelChoice::find(variant);
    if (!row || !row->isUsable())
        row = &SpeechModelChoice::defaultChoice();
    assign(m_speechModel, row->variant, &AppSettings::speechModelChanged);
    assign(m_customModelID, std::optional<QString>(), &AppSettings::customModelIDChanged);
    if (m_isLoading)
        return;
    m_defaults.remove(Keys::customModelID);
    m_defaults.set(Keys::speechModel, row->variant);
    fire(onSpeechSelectionChange);
}

void AppSettings::selectCustomModel(const QString& id)
{
    if (std::none_of(m_customModels.begin(), m_customModels.end(), [&](const auto& m) { return m.id == id; }))
        return;
    assign(m_customModelID, std::optional<QString>(id), &AppSettings::customModelIDChanged);
    if (m_isLoading)
        return;
    CustomWhisperModel::setSelectedID(id, m_defaults);
    fire(onSpeechSelectionChange);
}

void AppSettings::removeCustomModel(const QString& id)
{
    if (m_isLoading)
        return;
    CustomWhisperModel::remove(id, m_defaults);
    assign(m_customModels, CustomWhisperModel::loadAll(m_defaults), &AppSettings::customModelsChanged);
    if (m_customModelID == id) {
        assign(m_customModelID, std::optional<QString>(), &AppSettings::customModelIDChanged);
        fire(onSpeechSelectionChange);
    }
}

void AppSettings::fallBackToDefaultWhisperModel()
{
    assign(m_customModelID, std::optional<QString>(), &AppSettings::customModelIDChanged);
    const QString variant = SpeechModelChoice::defaultWhisperChoice().variant;
    assign(m_speechModel, variant, &AppSettings::speechModelChanged);
    if (m_isLoading)
        return;
    m_defaults.remove(Keys::customModelID);
    m_defaults.set(Keys::speechModel, variant);
    assign(m_customModels, CustomWhisperModel::loadAll(m_defaults), &AppSettings::customModelsChanged);
}

void AppSettings::setTranscriptionLanguage(const QString& code)
{
    const QString normalized = TranscriptionLanguage::normalizedCode(code);
    assign(m_transcriptionLanguage, normalized, &AppSettings::transcriptionLanguageChanged);
    if (!m_isLoading)
        m_defaults.set("speech.language", normalized);
}

void AppSettings::setOpenAIBaseURL(const QString& url)
{
    const QString trimmed = url.trimmed();
    const QString value = trimmed.isEmpty() ? kDefaultOpenAIBaseURL : trimmed;
    assign(m_openAIBaseURL, value, &AppSettings::openAIBaseURLChanged);
    if (!m_isLoading)
        m_defaults.set("speech.openai.baseURL", value);
}

void AppSettings::setOpenAIModel(const QString& model)
{
    const QString trimmed = model.trimmed();
    const QString value = trimmed.isEmpty() ? kDefaultOpenAIModel : trimmed;
    assign(m_openAIModel, value, &AppSettings::openAIModelChanged);
    if (!m_isLoading)
        m_defaults.set("speech.openai.model", value);
}

void AppSettings::setDefaultTool(AnnotationTool tool)
{
    if (tool == m_defaultTool)
        return;
    assign(m_defaultTool, tool, &AppSettings::defaultToolChanged);
    if (!m_isLoading)
        m_defaults.set("tool.default", toolRawValue(tool));
}

void AppSettings::setDefaultColorName(const QString& name)
{
    if (name == m_defaultColorName)
        return;
    assign(m_defaultColorName, name, &AppSettings::defaultColorNameChanged);
    if (!m_isLoading)
        m_defaults.set("ink.default", name);
}

// MARK: Clipboard operations

void AppSettings::setClipboardHistoryEnabled(bool enabled)
{
    assign(m_clipboardHistoryEnabled, enabled, &AppSettings::clipboardHistoryEnabledChanged);
    if (m_isLoading)
        return;
    m_defaults.set(Keys::historyEnabled, enabled);
    if (m_clipboardHistory)
        m_clipboardHistory->setHistoryEnabled(enabled);
}

void AppSettings::setClipboardHistoryLimit(int limit)
{
    const int clamped = std::clamp(limit, 20, 500);
    assign(m_clipboardHistoryLimit, clamped, &AppSettings::clipboardHistoryLimitChanged);
    if (!m_isLoading)
        m_defaults.set(Keys::historyLimit, qint64(clamped));
}

void AppSettings::setClipboardSortMode(ClipboardSortMode mode)
{
    assign(m_clipboardSortMode, mode, &AppSettings::clipboardSortModeChanged);
    if (!m_isLoading)
        m_defaults.set("clipboard.sortMode", rawValue(mode));
}

void AppSettings::setClipboardPopupPosition(ClipboardPopupPosition position)
{
    assign(m_clipboardPopupPosition, position, &AppSettings::clipboardPopupPositionChanged);
    if (!m_isLoading)
        m_defaults.set("clipboard.popupPosition", rawValue(position));
}

void AppSettings::setClipboardPinEdge(ClipboardPinEdge edge)
{
    assign(m_clipboardPinEdge, edge, &AppSettings::clipboardPinEdgeChanged);
    if (!m_isLoading)
        m_defaults.set("clipboard.pinEdge", rawValue(edge));
}

void AppSettings::setClipboardImageHeight(double height)
{
    const double clamped = std::isnan(height) ? 24.0 : std::clamp(height, 24.0, 120.0);
    assign(m_clipboardImageHeight, clamped, &AppSettings::clipboardImageHeightChanged);
    if (!m_isLoading)
        m_defaults.set("clipboard.imageHeight", clamped);
}

void AppSettings::setClipboardPreviewDelayMs(int delay)
{
    const int clamped = std::clamp(delay, 0, 2000);
    assign(m_clipboardPreviewDelayMs, clamped, &AppSettings::clipboardPreviewDelayMsChanged);
    if (!m_isLoading)
        m_defaults.set("clipboard.previewDelayMs", qint64(clamped));
}

void AppSettings::setClipboardIgnoredApps(const QStringList& apps)
{
    assign(m_clipboardIgnoredApps, apps, &AppSettings::clipboardIgnoredAppsChanged);
    if (m_isLoading)
        return;
    QVariantList stored;
    for (const auto& app : apps)
        stored.append(app);
    m_defaults.set("clipboard.ignoredApps", stored);
}

void AppSettings::addIgnoredApp(const QString& bundleIdentifier)
{
    const QString trimmed = bundleIdentifier.trimmed();
    if (trimmed.isEmpty() || m_clipboardIgnoredApps.contains(trimmed))
        return;
    setClipboardIgnoredApps(m_clipboardIgnoredApps + QStringList { trimmed });
}

} // namespace tolvane
