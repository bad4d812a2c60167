/*
 * Keeps the user's preferences as typed values in memory, backed by a UserDefaults object, and
 * announces each change through a Qt signal. Values enter through load(), are read through the
 * getters, and change either by a plain setter that goes through assign() or by an operation that
 * may also involve the hotkey center, the clipboard history or the appearance function. A property
 * has a WRITE accessor only where its setter is a plain assignment, so Qt's property system cannot
 * bypass an operation. The start/stop chord, the cancel chord and the two hold keys are judged
 * together, so a new rule for one has to be checked against the others.
 */
#pragma once

#include "app/SettingsEnums.h"
#include "design/AppAppearance.h"
#include "documents/AnnotationTool.h"
#include "input/HotkeyBehavior.h"
#include "input/HotkeyChord.h"
#include "input/SessionModifier.h"
#include "speech/CustomWhisperModel.h"
#include "speech/SpeechModelChoice.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

namespace tolvane {

// Forward declarations are enough because this header only holds references and pointers to these
// two classes. Code that calls their members has to include their own headers.
class UserDefaults;
class HotkeyCenter;

// What the store asks of the clipboard-history controller.
class SettingsClipboardHistory {
public:
    // The virtual destructor allows an implementation to be deleted through this base type. The
    // store talks to the history through this interface alone and so needs no knowledge of the
    // panel or the controller's class.
    virtual ~SettingsClipboardHistory() = default;
    // Registers the history hot key; a refusal keeps the previous one registered.
    virtual bool registerHotKey(const HotkeyChord& chord) = 0;
    // Off releases the history hot key and hides the panel; on registers the store's clipboardChord.
    virtual void setHistoryEnabled(bool enabled) = 0;
};

// The one settings store: every user preference, loaded once from the user defaults with a default
// for each absent or unusable value. Operations store their key in the same call that changes the
// value; a plain assignment (the set… of fields without an operation) stores nothing, and whoever
// assigns stores the key. GUI thread only.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(HotkeyChord chord READ chord NOTIFY chordChanged)
    Q_PROPERTY(std::optional<HotkeyChord> cancelChord READ cancelChord NOTIFY cancelChordChanged)
    Q_PROPERTY(bool clipboardHistoryEnabled READ clipboardHistoryEnabled NOTIFY clipboardHistoryEnabledChanged)
    Q_PROPERTY(HotkeyChord clipboardChord READ clipboardChord NOTIFY clipboardChordChanged)
    Q_PROPERTY(int clipboardHistoryLimit READ clipboardHistoryLimit NOTIFY clipboardHistoryLimitChanged)
    Q_PROPERTY(bool clipboardPasteAutomatically READ clipboardPasteAutomatically WRITE setClipboardPasteAutomatically NOTIFY clipboardPasteAutomaticallyChanged)
    Q_PROPERTY(bool clipboardPasteWithoutFormatting READ clipboardPasteWithoutFormatting WRITE setClipboardPasteWithoutFormatting NOTIFY clipboardPasteWithoutFormattingChanged)
    Q_PROPERTY(bool clipboardSaveFiles READ clipboardSaveFiles WRITE setClipboardSaveFiles NOTIFY clipboardSaveFilesChanged)
    Q_PROPERTY(bool clipboardSaveImages READ clipboardSaveImages WRITE setClipboardSaveImages NOTIFY clipboardSaveImagesChanged)
    Q_PROPERTY(bool clipboardSaveText READ clipboardSaveText WRITE setClipboardSaveText NOTIFY clipboardSaveTextChanged)
    Q_PROPERTY(ClipboardSortMode clipboardSortMode READ clipboardSortMode NOTIFY clipboardSortModeChanged)
    Q_PROPERTY(ClipboardPopupPosition clipboardPopupPosition READ clipboardPopupPosition NOTIFY clipboardPopupPositionChanged)
    Q_PROPERTY(ClipboardPinEdge clipboardPinEdge READ clipboardPinEdge NOTIFY clipboardPinEdgeChanged)
    Q_PROPERTY(double clipboardImageHeight READ clipboardImageHeight NOTIFY clipboardImageHeightChanged)
    Q_PROPERTY(int clipboardPreviewDelayMs READ clipboardPreviewDelayMs NOTIFY clipboardPreviewDelayMsChanged)
    Q_PROPERTY(bool clipboardShowSearchField READ clipboardShowSearchField WRITE setClipboardShowSearchField NOTIFY clipboardShowSearchFieldChanged)
    Q_PROPERTY(bool clipboardShowFooter READ clipboardShowFooter WRITE setClipboardShowFooter NOTIFY clipboardShowFooterChanged)
    Q_PROPERTY(QStringList clipboardIgnoredApps READ clipboardIgnoredApps NOTIFY clipboardIgnoredAppsChanged)
    Q_PROPERTY(bool clipboardIgnoreConcealed READ clipboardIgnoreConcealed WRITE setClipboardIgnoreConcealed NOTIFY clipboardIgnoreConcealedChanged)
    Q_PROPERTY(bool clipboardCapturePaused READ clipboardCapturePaused WRITE setClipboardCapturePaused NOTIFY clipboardCapturePausedChanged)
    Q_PROPERTY(bool clipboardClearOnQuit READ clipboardClearOnQuit WRITE setClipboardClearOnQuit NOTIFY clipboardClearOnQuitChanged)
    Q_PROPERTY(bool clipboardClearSystemClipboard READ clipboardClearSystemClipboard WRITE setClipboardClearSystemClipboard NOTIFY clipboardClearSystemClipboardChanged)
    Q_PROPERTY(HotkeyBehavior hotkeyBehavior READ hotkeyBehavior NOTIFY hotkeyBehaviorChanged)
    Q_PROPERTY(SessionModifier screenshotKey READ screenshotKey NOTIFY screenshotKeyChanged)
    Q_PROPERTY(std::optional<SessionModifier> annotateKey READ annotateKey NOTIFY annotateKeyChanged)
    Q_PROPERTY(IslandStyle islandStyle READ islandStyle NOTIFY islandStyleChanged)
    Q_PROPERTY(bool soundEnabled READ soundEnabled WRITE setSoundEnabled NOTIFY soundEnabledChanged)
    Q_PROPERTY(double soundVolume READ soundVolume NOTIFY soundVolumeChanged)
    Q_PROPERTY(SoundTheme soundTheme READ soundTheme NOTIFY soundThemeChanged)
    Q_PROPERTY(QString inputDeviceUID READ inputDeviceUID WRITE setInputDeviceUID NOTIFY inputDeviceUIDChanged)
    Q_PROPERTY(bool raiseInputVolume READ raiseInputVolume WRITE setRaiseInputVolume NOTIFY raiseInputVolumeChanged)
    Q_PROPERTY(AnnotationTool defaultTool READ defaultTool NOTIFY defaultToolChanged)
    Q_PROPERTY(QString defaultColorName READ defaultColorName NOTIFY defaultColorNameChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool keepWindowOnTop READ keepWindowOnTop NOTIFY keepWindowOnTopChanged)
    Q_PROPERTY(bool errorLogging READ errorLogging WRITE setErrorLogging NOTIFY errorLoggingChanged)
    Q_PROPERTY(bool showInDock READ showInDock NOTIFY showInDockChanged)
    Q_PROPERTY(AppAppearance appearance READ appearance NOTIFY appearanceChanged)
    Q_PROPERTY(double silenceStopSeconds READ silenceStopSeconds WRITE setSilenceStopSeconds NOTIFY silenceStopSecondsChanged)
    Q_PROPERTY(double maxSessionMinutes READ maxSessionMinutes WRITE setMaxSessionMinutes NOTIFY maxSessionMinutesChanged)
    Q_PROPERTY(bool normalizeSpeech READ normalizeSpeech WRITE setNormalizeSpeech NOTIFY normalizeSpeechChanged)
    Q_PROPERTY(bool pasteOnStop READ pasteOnStop WRITE setPasteOnStop NOTIFY pasteOnStopChanged)
    Q_PROPERTY(bool returnOnShift READ returnOnShift WRITE setReturnOnShift NOTIFY returnOnShiftChanged)
    Q_PROPERTY(bool capitalizeTranscript READ capitalizeTranscript WRITE setCapitalizeTranscript NOTIFY capitalizeTranscriptChanged)
    Q_PROPERTY(QString speechModel READ speechModel NOTIFY speechModelChanged)
    Q_PROPERTY(QString transcriptionLanguage READ transcriptionLanguage NOTIFY transcriptionLanguageChanged)
    Q_PROPERTY(SpeechEngineKind speechEngine READ speechEngine NOTIFY speechEngineChanged)
    Q_PROPERTY(std::optional<QString> customModelID READ customModelID NOTIFY customModelIDChanged)
    Q_PROPERTY(QList<CustomWhisperModel> customModels READ customModels NOTIFY customModelsChanged)
    Q_PROPERTY(QString openAIBaseURL READ openAIBaseURL NOTIFY openAIBaseURLChanged)
    Q_PROPERTY(QString openAIModel READ openAIModel NOTIFY openAIModelChanged)
    Q_PROPERTY(std::optional<QString> loginItemNote READ loginItemNote NOTIFY loginItemNoteChanged)

public:
    // The public OpenAI API root, used when no server address is set.
    static inline const QString kDefaultOpenAIBaseURL = QStringLiteral("https://api.openai.com");
    // An inline static member is one object shared by the whole program, so the header can define
    // it without a matching definition in a source file.
    static inline const QString kDefaultOpenAIModel = QStringLiteral("whisper-1");

    // The store keeps a reference to the given defaults, not a copy, so they must outlive it. A
    // non-null parent owns the store and deletes it, as usual for a QObject. Separate stores over
    // separate defaults are possible; shared() is just the one over the standard defaults.
    explicit AppSettings(UserDefaults& defaults, QObject* parent = nullptr);

    // Made on first use over the standard user defaults.
    static AppSettings& shared();

    // Hands out a mutable reference even from a const store. Callers of the plain setters can use
    // it to write the key themselves, since those setters leave the stored value untouched.
    UserDefaults& defaults() const { return m_defaults; }
    // True from the first moment of construction, because the member is initialised that way. Code
    // that reacts to changes can use it to tell values being read in from changes made later.
    bool isLoading() const { return m_isLoading; }

    // The getters that return a reference expose the member itself: a held reference shows later
    // changes and dies with the store. Take a copy to compare the old value with the new one
    // across an operation.
    const HotkeyChord& chord() const { return m_chord; }
    // An empty optional means that there is no cancel chord. Test it before dereferencing, as
    // reading the content of an empty optional is undefined behaviour.
    const std::optional<HotkeyChord>& cancelChord() const { return m_cancelChord; }
    bool clipboardHistoryEnabled() const { return m_clipboardHistoryEnabled; }
    const HotkeyChord& clipboardChord() const { return m_clipboardChord; }
    int clipboardHistoryLimit() const { return m_clipboardHistoryLimit; }
    bool clipboardPasteAutomatically() const { return m_clipboardPasteAutomatically; }
    bool clipboardPasteWithoutFormatting() const { return m_clipboardPasteWithoutFormatting; }
    bool clipboardSaveFiles() const { return m_clipboardSaveFiles; }
    bool clipboardSaveImages() const { return m_clipboardSaveImages; }
    bool clipboardSaveText() const { return m_clipboardSaveText; }
    ClipboardSortMode clipboardSortMode() const { return m_clipboardSortMode; }
    ClipboardPopupPosition clipboardPopupPosition() const { return m_clipboardPopupPosition; }
    ClipboardPinEdge clipboardPinEdge() const { return m_clipboardPinEdge; }
    double clipboardImageHeight() const { return m_clipboardImageHeight; }
    int clipboardPreviewDelayMs() const { return m_clipboardPreviewDelayMs; }
    bool clipboardShowSearchField() const { return m_clipboardShowSearchField; }
    bool clipboardShowFooter() const { return m_clipboardShowFooter; }
    // Refers to the live list. A loop over it must not call setClipboardIgnoredApps() or
    // addIgnoredApp() in its body, since changing the list can invalidate the iterators; loop over
    // a copy instead.
    const QStringList& clipboardIgnoredApps() const { return m_clipboardIgnoredApps; }
    bool clipboardIgnoreConcealed() const { return m_clipboardIgnoreConcealed; }
    bool clipboardCapturePaused() const { return m_clipboardCapturePaused; }
    bool clipboardClearOnQuit() const { return m_clipboardClearOnQuit; }
    bool clipboardClearSystemClipboard() const { return m_clipboardClearSystemClipboard; }
    // The stored choice, which is not necessarily what runs. With holdAndDoubleTap stored and a
    // chord that is neither the solo key nor a bare F-key, this still returns holdAndDoubleTap
    // while effectiveHotkeyBehavior() returns toggle. A settings screen shows this one; code that
    // handles key presses needs the effective one.
    HotkeyBehavior hotkeyBehavior() const { return m_hotkeyBehavior; }
    // The style that runs for the stored chord: the stored one only for the solo key or a bare
    // F-key, toggle for every other chord. Changes with hotkeyBehaviorChanged and chordChanged.
    HotkeyBehavior effectiveHotkeyBehavior() const;
    SessionModifier screenshotKey() const { return m_screenshotKey; }
    // An empty optional means that the annotate hold is off. The screenshot key has no such state:
    // its type always holds a modifier.
    const std::optional<SessionModifier>& annotateKey() const { return m_annotateKey; }
    IslandStyle islandStyle() const { return m_islandStyle; }
    bool soundEnabled() const { return m_soundEnabled; }
    double soundVolume() const { return m_soundVolume; }
    SoundTheme soundTheme() const { return m_soundTheme; }
    const QString& inputDeviceUID() const { return m_inputDeviceUID; }
    bool raiseInputVolume() const { return m_raiseInputVolume; }
    AnnotationTool defaultTool() const { return m_defaultTool; }
    const QString& defaultColorName() const { return m_defaultColorName; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool keepWindowOnTop() const { return m_keepWindowOnTop; }
    bool errorLogging() const { return m_errorLogging; }
    bool showInDock() const { return m_showInDock; }
    AppAppearance appearance() const { return m_appearance; }
    double silenceStopSeconds() const { return m_silenceStopSeconds; }
    double maxSessionMinutes() const { return m_maxSessionMinutes; }
    bool normalizeSpeech() const { return m_normalizeSpeech; }
    bool pasteOnStop() const { return m_pasteOnStop; }
    bool returnOnShift() const { return m_returnOnShift; }
    bool capitalizeTranscript() const { return m_capitalizeTranscript; }
    const QString& speechModel() const { return m_speechModel; }
    const QString& transcriptionLanguage() const { return m_transcriptionLanguage; }
    SpeechEngineKind speechEngine() const { return m_speechEngine; }
    // Empty when no custom model is selected. An optional that holds an empty string is a
    // different state from an empty optional, so test with has_value() and not by the text.
    const std::optional<QString>& customModelID() const { return m_customModelID; }
    // References to entries and iterators may not survive an operation that replaces or removes
    // entries, such as reloadCustomModels() or removeCustomModel(). Copy what is needed from an
    // entry before calling one of them.
    const QList<CustomWhisperModel>& customModels() const { return m_customModels; }
    const QString& openAIBaseURL() const { return m_openAIBaseURL; }
    const QString& openAIModel() const { return m_openAIModel; }
    // Has a getter and a change signal but no public setter, so code outside the class can only
    // display it. Empty means that there is nothing to show.
    const std::optional<QString>& loginItemNote() const { return m_loginItemNote; }

    // Plain assignments (no key is stored).
    void setClipboardPasteAutomatically(bool value) { assign(m_clipboardPasteAutomatically, value, &AppSettings::clipboardPasteAutomaticallyChanged); }
    // Each of these setters names its member and the signal that belongs to it. A wrong pairing
    // still compiles, because the signals share one type, and would leave listeners of the right
    // signal with an old value; check both names when adding a setter.
    void setClipboardPasteWithoutFormatting(bool value) { assign(m_clipboardPasteWithoutFormatting, value, &AppSettings::clipboardPasteWithoutFormattingChanged); }
    void setClipboardSaveFiles(bool value) { assign(m_clipboardSaveFiles, value, &AppSettings::clipboardSaveFilesChanged); }
    void setClipboardSaveImages(bool value) { assign(m_clipboardSaveImages, value, &AppSettings::clipboardSaveImagesChanged); }
    void setClipboardSaveText(bool value) { assign(m_clipboardSaveText, value, &AppSettings::clipboardSaveTextChanged); }
    void setClipboardShowSearchField(bool value) { assign(m_clipboardShowSearchField, value, &AppSettings::clipboardShowSearchFieldChanged); }
    void setClipboardShowFooter(bool value) { assign(m_clipboardShowFooter, value, &AppSettings::clipboardShowFooterChanged); }
    void setClipboardIgnoreConcealed(bool value) { assign(m_clipboardIgnoreConcealed, value, &AppSettings::clipboardIgnoreConcealedChanged); }
    void setClipboardCapturePaused(bool value) { assign(m_clipboardCapturePaused, value, &AppSettings::clipboardCapturePausedChanged); }
    void setClipboardClearOnQuit(bool value) { assign(m_clipboardClearOnQuit, value, &AppSettings::clipboardClearOnQuitChanged); }
    void setClipboardClearSystemClipboard(bool value) { assign(m_clipboardClearSystemClipboard, value, &AppSettings::clipboardClearSystemClipboardChanged); }
    void setSoundEnabled(bool value) { assign(m_soundEnabled, value, &AppSettings::soundEnabledChanged); }
    // Passing the store's own inputDeviceUID() back in is harmless: assign() finds the two equal
    // and returns before it writes.
    void setInputDeviceUID(const QString& value) { assign(m_inputDeviceUID, value, &AppSettings::inputDeviceUIDChanged); }
    void setRaiseInputVolume(bool value) { assign(m_raiseInputVolume, value, &AppSettings::raiseInputVolumeChanged); }
    void setErrorLogging(bool value) { assign(m_errorLogging, value, &AppSettings::errorLoggingChanged); }
    // The number is taken exactly as given, with no range check on this path. A caller with free
    // user input has to limit it before the call.
    void setSilenceStopSeconds(double value) { assign(m_silenceStopSeconds, value, &AppSettings::silenceStopSecondsChanged); }
    // Also unchecked, like the silence time above: zero, negative and very large values reach the
    // member and the listeners unchanged.
    void setMaxSessionMinutes(double value) { assign(m_maxSessionMinutes, value, &AppSettings::maxSessionMinutesChanged); }
    void setNormalizeSpeech(bool value) { assign(m_normalizeSpeech, value, &AppSettings::normalizeSpeechChanged); }
    void setPasteOnStop(bool value) { assign(m_pasteOnStop, value, &AppSettings::pasteOnStopChanged); }
    void setReturnOnShift(bool value) { assign(m_returnOnShift, value, &AppSettings::returnOnShiftChanged); }
    void setCapitalizeTranscript(bool value) { assign(m_capitalizeTranscript, value, &AppSettings::capitalizeTranscriptChanged); }

    // Services told about changes; a service not set is skipped (a chord then counts as taken).
    void setHotkeyCenter(HotkeyCenter* center) { m_hotkeyCenter = center; }
    // The raw pointer is kept as given, so the history object must stay alive for as long as it is
    // set here. Passing nullptr returns to the state without a service.
    void setClipboardHistory(SettingsClipboardHistory* history) { m_clipboardHistory = history; }
    // Applies the appearance to the application; applyAppAppearance unless replaced.
    void setAppearanceApplier(std::function<void(AppAppearance)> apply) { m_applyAppearance = std::move(apply); }

    // Change callbacks, fired only by operations, never while loading.
    std::function<void()> onChromeChange;
    // Unlike a signal, each of these holds one function, so assigning a second one replaces the
    // first. A callback must not reassign its own member while it runs, because that can destroy
    // the function being executed. Parts that need several listeners should connect to the signals
    // instead.
    std::function<void()> onAppChange;
    std::function<void()> onSpeechSelectionChange;

    // General operations.
    void setSoundVolume(double volume);
    // The general operations return nothing, so a caller that needs to know which value is in
    // force afterwards reads the matching getter instead of relying on the argument it passed.
    void setSoundTheme(SoundTheme theme);
    void setLaunchAtLogin(bool enabled);
    void setKeepWindowOnTop(bool onTop);
    void setShowInDock(bool show);
    void setAppearance(AppAppearance appearance);
    void setIslandStyle(IslandStyle style);
    void setSpeechEngine(SpeechEngineKind engine);
    void selectSpeechModel(const QString& variant);
    // Takes the id of a custom model, while selectSpeechModel() takes a variant name. The two
    // selections live in separate fields, customModelID and speechModel, so code that asks which
    // model is chosen has to look at both, and at speechEngine.
    void selectCustomModel(const QString& id);
    void removeCustomModel(const QString& id);
    // Reads the stored list of custom models again (after an entry was stored).
    void reloadCustomModels();
    void setTranscriptionLanguage(const QString& code);
    void setOpenAIBaseURL(const QString& url);
    void setOpenAIModel(const QString& model);
    void setDefaultTool(AnnotationTool tool);
    // Stores the colour's name (an InkColor, or anything with a `name`).
    template <typename Color> void setDefaultColor(const Color& color) { setDefaultColorName(color.name); }
    // The transcriber's fallback: the default Whisper model, no custom model, the list reloaded;
    // the engine setting stays and no callback fires.
    void fallBackToDefaultWhisperModel();

    // Clipboard operations.
    void setClipboardHistoryEnabled(bool enabled);
    void setClipboardHistoryLimit(int limit);
    void setClipboardSortMode(ClipboardSortMode mode);
    void setClipboardPopupPosition(ClipboardPopupPosition position);
    void setClipboardPinEdge(ClipboardPinEdge edge);
    void setClipboardImageHeight(double height);
    void setClipboardPreviewDelayMs(int delay);
    // Takes the complete list. To add one entry use addIgnoredApp(), which spares the caller from
    // copying the present list and passing it back.
    void setClipboardIgnoredApps(const QStringList& apps);
    void addIgnoredApp(const QString& bundleIdentifier);

    // Shortcut operations: false (or a refusal text) changes nothing.
    // An annotate hold at the current chord's default follows the chord to the new one's default
    // (the solo key holds Control, so there it is Option); any other hold stays as it is.
    bool setChord(const HotkeyChord& chord);
    // setChord, and what the user is told of a chord taken: the annotate hold that followed it to
    // Off (holding no key draws any more).
    struct ChordChange {
        // Starts as false, so a default-made result reads as a refusal. A chord taken with nothing
        // to report is true with an empty note; a chord taken whose annotate hold went to Off is
        // true with a text. Test this flag and not the note to learn whether the change happened.
        bool taken = false;
        std::optional<QString> note;
    };
    // Use this instead of setChord() where the result is shown to the user, since the bare bool of
    // setChord() cannot say that the annotate hold was switched off along the way.
    ChordChange changeChord(const HotkeyChord& chord);
    // A key pressed for the start/stop chord (HotkeyChord::recordSessionChord against this store);
    // a chord taken carries changeChord's note as the outcome's sentence.
    HotkeyChord::RecordOutcome recordSessionChord(const KeyEvent& event);
    // The annotate hold that would be in force with that start/stop chord.
    std::optional<SessionModifier> annotateKeyWith(const HotkeyChord& chord) const;
    // Why the chord cannot be the start/stop chord with the hold keys it would have; none when it can.
    std::optional<QString> sessionChordConflict(const HotkeyChord& chord) const;
    // std::nullopt stands for having no cancel chord. The cancel chord is also an input to the
    // hold key rules, as defaultSessionKeys() and sessionKeyConflictMessage() both take it.
    bool setCancelChord(const std::optional<HotkeyChord>& chord);
    // A refused registration leaves the previous hot key registered, so on false the old chord
    // must also remain the value in the store. Otherwise the settings would show a shortcut that
    // does not respond.
    bool setClipboardChord(const HotkeyChord& chord);
    void setHotkeyBehavior(HotkeyBehavior behavior);
    // The result reads the opposite way to the bool operations: an empty optional is success and a
    // text is the refusal, so a plain if on the result is entered on failure. Both keys come in
    // one call because they are judged as a pair; changing them one after the other would pass
    // through a mixed pair that the user never asked for.
    std::optional<QString> setSessionKeys(SessionModifier screenshot, std::optional<SessionModifier> annotate);

    // The loaded shortcut values travel together because the default hold keys are worked out from
    // both chords. The loaders are static and return values, so they can run on a UserDefaults
    // object without a store and emit no signals.
    struct HotkeySettings {
        HotkeyChord chord;
        std::optional<HotkeyChord> cancelChord;
        SessionModifier screenshotKey;
        std::optional<SessionModifier> annotateKey;
    };
    struct SessionKeyPair {
        SessionModifier screenshotKey;
        std::optional<SessionModifier> annotateKey;
        // Compares both members. Two pairs with an empty annotateKey and the same screenshotKey
        // are equal, while an empty annotateKey never equals one that holds a modifier.
        bool operator==(const SessionKeyPair&) const = default;
    };
    // The loading steps of the shortcut block (they may write back the migration and hold keys).
    static HotkeySettings loadHotkeys(UserDefaults& defaults);
    // Takes the defaults as non-const, like loadHotkeys() and loadChord(), while the loaders below
    // with a const parameter can only read. Keep that split, as the signature shows which steps
    // may write to storage.
    static HotkeyBehavior loadHotkeyBehavior(UserDefaults& defaults);
    static HotkeyChord loadChord(UserDefaults& defaults);
    static std::optional<HotkeyChord> loadOptionalChord(const UserDefaults& defaults);
    // Two kinds of empty must be kept apart here. An empty result means that there is no pair to
    // use, whereas a pair with an empty annotateKey is a real setting with the annotate hold off.
    // Treating the second as the first would undo the user's choice.
    static std::optional<SessionKeyPair> loadSessionKeys(const UserDefaults& defaults);
    static HotkeyChord loadClipboardChord(const UserDefaults& defaults);
    // Depends on both chords, so the answer for one start/stop chord cannot be reused for another.
    // With the solo key, for example, the annotate default is Option because that key already
    // holds Control.
    static SessionKeyPair defaultSessionKeys(const HotkeyChord& chord, const std::optional<HotkeyChord>& cancelChord);
    static std::optional<QString> sessionKeyConflictMessage(SessionModifier screenshot,
        std::optional<SessionModifier> annotate, const HotkeyChord& chord, const std::optional<HotkeyChord>& cancelChord);
    static HotkeyChord defaultClipboardChord();

Q_SIGNALS:
    // The signals carry no value; a slot reads the getter, which already returns the new value
    // because assign() writes before it emits. They also follow plain assignments, which the three
    // callbacks do not.
    void chordChanged();
    void cancelChordChanged();
    void clipboardHistoryEnabledChanged();
    void clipboardChordChanged();
    void clipboardHistoryLimitChanged();
    void clipboardPasteAutomaticallyChanged();
    void clipboardPasteWithoutFormattingChanged();
    void clipboardSaveFilesChanged();
    void clipboardSaveImagesChanged();
    void clipboardSaveTextChanged();
    void clipboardSortModeChanged();
    void clipboardPopupPositionChanged();
    void clipboardPinEdgeChanged();
    void clipboardImageHeightChanged();
    void clipboardPreviewDelayMsChanged();
    void clipboardShowSearchFieldChanged();
    void clipboardShowFooterChanged();
    void clipboardIgnoredAppsChanged();
    void clipboardIgnoreConcealedChanged();
    void clipboardCapturePausedChanged();
    void clipboardClearOnQuitChanged();
    void clipboardClearSystemClipboardChanged();
    void hotkeyBehaviorChanged();
    void screenshotKeyChanged();
    void annotateKeyChanged();
    void islandStyleChanged();
    void soundEnabledChanged();
    void soundVolumeChanged();
    void soundThemeChanged();
    void inputDeviceUIDChanged();
    void raiseInputVolumeChanged();
    void defaultToolChanged();
    void defaultColorNameChanged();
    void launchAtLoginChanged();
    void keepWindowOnTopChanged();
    void errorLoggingChanged();
    void showInDockChanged();
    void appearanceChanged();
    void silenceStopSecondsChanged();
    void maxSessionMinutesChanged();
    void normalizeSpeechChanged();
    void pasteOnStopChanged();
    void returnOnShiftChanged();
    void capitalizeTranscriptChanged();
    // The speech choice is spread over several fields with a signal each. Where one call changes
    // more than one of them through assign(), a directly connected slot on the first signal runs
    // before the later fields are written and can see a mix of old and new.
    void speechModelChanged();
    void transcriptionLanguageChanged();
    void speechEngineChanged();
    void customModelIDChanged();
    void customModelsChanged();
    void openAIBaseURLChanged();
    void openAIModelChanged();
    void loginItemNoteChanged();

private:
    // Both parameters share T, so the member and the value must have exactly the same type and no
    // silent conversion can occur. The signal is passed as a member function pointer and called on
    // this object.
    template <typename T, typename Signal> void assign(T& member, const T& value, Signal changed)
    {
        // Stops feedback loops: a control that answers the signal by setting the same value again
        // ends here. Doubles are compared exactly, so 0.1 + 0.2 against a stored 0.3 counts as a
        // change, and a NaN is unequal even to itself and would emit on each call.
        if (member == value)
            return;
        // Must come before the signal. With the two swapped, a directly connected slot would read
        // the old value from the getter and receive no further signal to correct it.
        member = value;
        Q_EMIT(this->*changed)();
    }
    // The table of keys kept as they stand (AppSettings.cpp): each row loads, and its operation
    // stores, through these.
    template <typename T> struct Setting;
    // Only declared here, as is Setting, so the rows can change without recompiling the files that
    // include this header. The templates below can be used only where these types are defined.
    struct Table;
    static const Table& table();
    template <typename T> void loadRow(const Setting<T>& row);
    // T is deduced from the row and from the value, and the two must agree: a row of double
    // rejects the literal 1 at compile time and needs 1.0.
    template <typename T> void write(const Setting<T>& row, T value);
    template <typename T> void store(const Setting<T>& row);

    void load();
    void applyAppearance();
    void fire(const std::function<void()>& callback) const;
    void storeBehavior(HotkeyBehavior behavior);
    // Private, so callers outside go through setDefaultColor() with an object whose name member
    // converts to QString. A bare string does not compile there, which keeps arbitrary text from
    // being passed as a colour by mistake.
    void setDefaultColorName(const QString& name);

    // Being a reference, it is bound in the constructor and cannot be pointed at other defaults
    // later.
    UserDefaults& m_defaults;
    bool m_isLoading = true;
    HotkeyCenter* m_hotkeyCenter = nullptr;
    SettingsClipboardHistory* m_clipboardHistory = nullptr;
    std::function<void(AppAppearance)> m_applyAppearance;

    // Every value is set by load(); the defaults of the table's keys are in its rows.
    HotkeyChord m_chord{HotkeyChord::fnAlone()};
    std::optional<HotkeyChord> m_cancelChord;
    // The empty braces give false, zero or the enum value 0, so a read or a comparison in assign()
    // before loading finishes sees a defined value. They are not the user-facing defaults.
    bool m_clipboardHistoryEnabled{};
    HotkeyChord m_clipboardChord;
    int m_clipboardHistoryLimit{};
    bool m_clipboardPasteAutomatically{};
    bool m_clipboardPasteWithoutFormatting{};
    bool m_clipboardSaveFiles{};
    bool m_clipboardSaveImages{};
    bool m_clipboardSaveText{};
    ClipboardSortMode m_clipboardSortMode{};
    ClipboardPopupPosition m_clipboardPopupPosition{};
    ClipboardPinEdge m_clipboardPinEdge{};
    double m_clipboardImageHeight{};
    int m_clipboardPreviewDelayMs{};
    bool m_clipboardShowSearchField{};
    bool m_clipboardShowFooter{};
    QStringList m_clipboardIgnoredApps;
    bool m_clipboardIgnoreConcealed{};
    bool m_clipboardCapturePaused{};
    bool m_clipboardClearOnQuit{};
    bool m_clipboardClearSystemClipboard{};
    // This and the other explicit initialisers in the shortcut fields are only starting values
    // until the stored settings are read.
    HotkeyBehavior m_hotkeyBehavior{HotkeyBehavior::holdAndDoubleTap};
    SessionModifier m_screenshotKey{SessionModifier::shift};
    // Starts empty, which reads as annotate hold off until loading sets it.
    std::optional<SessionModifier> m_annotateKey;
    IslandStyle m_islandStyle{};
    bool m_soundEnabled{};
    double m_soundVolume{};
    SoundTheme m_soundTheme{};
    QString m_inputDeviceUID;
    bool m_raiseInputVolume{};
    AnnotationTool m_defaultTool{};
    QString m_defaultColorName;
    bool m_launchAtLogin{};
    bool m_keepWindowOnTop{};
    bool m_errorLogging{};
    bool m_showInDock{};
    AppAppearance m_appearance{};
    double m_silenceStopSeconds{};
    double m_maxSessionMinutes{};
    bool m_normalizeSpeech{};
    bool m_pasteOnStop{};
    bool m_returnOnShift{};
    bool m_capitalizeTranscript{};
    QString m_speechModel;
    QString m_transcriptionLanguage;
    SpeechEngineKind m_speechEngine{};
    std::optional<QString> m_customModelID;
    // The selected id is kept in a separate field from the list, so finding the selected model
    // means searching the list for that id, and such a search has to handle finding nothing.
    QList<CustomWhisperModel> m_customModels;
    QString m_openAIBaseURL;
    QString m_openAIModel;
    std::optional<QString> m_loginItemNote;
};

} // namespace tolvane
