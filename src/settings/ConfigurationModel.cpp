/*
 * Applies the General page's controls to the settings store and reports back through one signal,
 * changed(), on which the page reads everything again. Shortcut actions end in setMessage(), which
 * both sets or clears the line under the controls and announces any change to the listening state
 * made just before. The sessions folder is shown from cached values that refreshFolder() reloads
 * after the bookmark changes. Desktop work goes through the services, whose empty members are
 * filled in by the constructor where a default exists.
 */
#include "settings/ConfigurationModel.h"

#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/AppPaths.h"
#include "app/AppSettings.h"
#include "app/AppVersion.h"
#include "app/ErrorSentences.h"
#include "app/Formatters.h"
#include "app/SettingsKeys.h"
#include "diagnostics/DiagnosticsExport.h"
#include "documents/SessionsFolder.h"
#include "input/HotkeyChord.h"
#include "input/ModifierFlags.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tolvane {

ConfigurationModel::ConfigurationModel(AppSettings& settings, ConfigurationServices services, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_services(std::move(services))
{
    // Has to be filled before the folder path is worked out at the end of this constructor, which
    // calls it.
    if (!m_services.home)
        m_services.home = [] { return QDir::homePath(); };
    // Looked up at each call and not kept, so the model can be built before a platform is
    // installed; without one the three actions below do nothing.
    const auto workspace = [] { return Platform::isInstalled() ? Platform::current().workspace : nullptr; };
    if (!m_services.revealFile)
        m_services.revealFile = [workspace](const QString& path) {
            if (auto w = workspace())
                w->revealFile(path);
        };
    if (!m_services.openFolder)
        m_services.openFolder = [workspace](const QString& path) {
            if (auto w = workspace())
                w->openFolder(path);
        };
    if (!m_services.openUrl)
        m_services.openUrl = [workspace](const QUrl& url) {
            if (auto w = workspace())
                w->openUrl(url);
        };
    if (!m_services.exportDiagnostics)
        m_services.exportDiagnostics = &DiagnosticsExport::run;
    if (!m_services.sessionsChanged)
        m_services.sessionsChanged = [] { Q_EMIT AppNotifier::shared().scrivoltSessionsChanged(); };
    // These settings can also change from outside the page, so their signals are passed straight
    // on as changed().
    connect(&settings, &AppSettings::chordChanged, this, &ConfigurationModel::changed);
    connect(&settings, &AppSettings::cancelChordChanged, this, &ConfigurationModel::changed);
    connect(&settings, &AppSettings::hotkeyBehaviorChanged, this, &ConfigurationModel::changed);
    connect(&settings, &AppSettings::screenshotKeyChanged, this, &ConfigurationModel::changed);
    connect(&settings, &AppSettings::annotateKeyChanged, this, &ConfigurationModel::changed);
    // Set directly and not through refreshFolder(), since nothing can be connected to changed()
    // yet.
    m_folderPath = abbreviatingHome(SessionsFolder::root(), m_services.home());
    m_customFolder = SessionsFolder::hasBookmark();
}

// Emits even when the text is the same. Callers that have just altered m_capture rely on this and
// send no signal of their own, so an early return for equal messages would leave the page showing
// the old listening state.
void ConfigurationModel::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
    Q_EMIT changed();
}

void ConfigurationModel::beginCapture(CaptureTarget target)
{
    m_capture = target;
    setMessage(std::nullopt);
}

// Does nothing when a key has already ended the capture, and leaves the message alone, so the
// outcome of that key stays readable.
void ConfigurationModel::endCapture()
{
    if (!m_capture)
        return;
    m_capture.reset();
    Q_EMIT changed();
}

void ConfigurationModel::handleCapturedKey(const KeyEvent& event)
{
    // Listening ends before the key is judged: signals sent by the settings calls below then find
    // the capture already over, and one capture takes one key whatever the result.
    const std::optional<CaptureTarget> target = std::exchange(m_capture, std::nullopt);
    // A key that arrives while nothing is being listened for changes no setting; the page is only
    // asked to repaint.
    if (!target) {
        Q_EMIT changed();
        return;
    }
    if (*target == CaptureTarget::toggle) {
        using Kind = HotkeyChord::RecordOutcome::Kind;
        const auto outcome = m_settings.recordSessionChord(event);
        // The settings store decides what the key means and the outcome is only worded here. For a
        // restored default or a new chord, registered picks between the chord's own note, which
        // may be empty, and the fixed refusal.
        switch (outcome.kind) {
        case Kind::unchanged:
            return setMessage(std::nullopt);
        case Kind::defaultRestored:
            return setMessage(outcome.registered ? outcome.note() : std::optional(defaultRefusal));
        case Kind::refused:
            return setMessage(outcome.sentence);
        case Kind::applied:
            return setMessage(outcome.registered ? outcome.note() : std::optional(takenRefusal));
        }
        // Keeps the toggle path from running on into the cancel chord's code.
        return;
    }
    constexpr std::uint32_t escape = 53;
    // Only a bare Escape removes the cancel chord. With a modifier held the masked flags are not
    // zero, and the key goes on to be treated as a chord.
    if (event.keyCode == escape && (event.modifierFlags & EventFlags::deviceIndependent) == 0) {
        m_settings.setCancelChord(std::nullopt);
        return setMessage(std::nullopt);
    }
    const HotkeyChord chord = HotkeyChord::fromEvent(event);
    // Checked against both hold keys before anything is stored, so a conflict leaves the present
    // cancel chord in place.
    if (auto text = chord.conflictMessage(m_settings.screenshotKey(), m_settings.annotateKey()))
        return setMessage(*text);
    setMessage(m_settings.setCancelChord(chord) ? std::nullopt : std::optional(takenRefusal));
}

void ConfigurationModel::useSoloKey()
{
    // Choosing a ready-made shortcut ends any capture; setMessage() at the end announces it.
    m_capture.reset();
    // The style goes first so the chord installs with it; a refused chord must not leave the
    // style it came with behind.
    const HotkeyBehavior previous = m_settings.hotkeyBehavior();
    m_settings.setHotkeyBehavior(HotkeyBehavior::holdAndDoubleTap);
    const AppSettings::ChordChange change = m_settings.changeChord(HotkeyChord::fnAlone());
    // With "Toggle only" set before, a refusal goes from holdAndDoubleTap back to toggleOnly. If
    // the style was already the wanted one there is nothing to put back.
    if (!change.taken && m_settings.hotkeyBehavior() != previous)
        m_settings.setHotkeyBehavior(previous);
    setMessage(change.taken ? change.note : std::optional(soloKeyRefusal));
}

// Leaves the activation style alone, so a refused chord needs no step back as in useSoloKey().
void ConfigurationModel::useOptionSpace()
{
    m_capture.reset();
    const AppSettings::ChordChange change = m_settings.changeChord({ HotkeyChord::spaceKeyCode, CarbonModifiers::option });
    setMessage(change.taken ? change.note : std::optional(optionSpaceRefusal));
}

// Sends no signal itself: the page hears of it through hotkeyBehaviorChanged, and the message line
// stays as it is.
void ConfigurationModel::chooseActivation(HotkeyBehavior behavior) { m_settings.setHotkeyBehavior(behavior); }

void ConfigurationModel::chooseScreenshotKey(SessionModifier key)
{
    // Both hold keys are handed over together so the store can judge them as a pair. The text it
    // returns becomes the message, and none clears the line.
    setMessage(m_settings.setSessionKeys(key, m_settings.annotateKey()));
}

void ConfigurationModel::chooseAnnotateKey(std::optional<SessionModifier> key)
{
    setMessage(m_settings.setSessionKeys(m_settings.screenshotKey(), key));
}

// The setter and the key must belong to the same setting, as nothing here checks the pair. The
// write is skipped during loading, when the values are coming from the defaults in the first
// place.
void ConfigurationModel::writeBool(void (AppSettings::*assign)(bool), QLatin1StringView key, bool value)
{
    (m_settings.*assign)(value);
    if (!m_settings.isLoading())
        m_settings.defaults().set(QString(key), value);
}

// The counterpart of writeBool() for numbers; the value is stored as given, without a range check
// here.
void ConfigurationModel::writeDouble(void (AppSettings::*assign)(double), QLatin1StringView key, double value)
{
    (m_settings.*assign)(value);
    if (!m_settings.isLoading())
        m_settings.defaults().set(QString(key), value);
}

void ConfigurationModel::setErrorLogging(bool on)
{
    writeBool(&AppSettings::setErrorLogging, SettingsKeys::errorLogging, on);
}
void ConfigurationModel::setSilenceStopSeconds(double seconds)
{
    writeDouble(&AppSettings::setSilenceStopSeconds, SettingsKeys::silenceStopSeconds, seconds);
}
void ConfigurationModel::setMaxSessionMinutes(double minutes)
{
    writeDouble(&AppSettings::setMaxSessionMinutes, SettingsKeys::maxSessionMinutes, minutes);
}
void ConfigurationModel::setNormalizeSpeech(bool on)
{
    writeBool(&AppSettings::setNormalizeSpeech, SettingsKeys::normalizeSpeech, on);
}
void ConfigurationModel::setPasteOnStop(bool on) { writeBool(&AppSettings::setPasteOnStop, SettingsKeys::pasteOnStop, on); }
void ConfigurationModel::setReturnOnShift(bool on)
{
    writeBool(&AppSettings::setReturnOnShift, SettingsKeys::returnOnShift, on);
}
void ConfigurationModel::setCapitalizeTranscript(bool on)
{
    writeBool(&AppSettings::setCapitalizeTranscript, SettingsKeys::capitalizeTranscript, on);
}

void ConfigurationModel::showErrorLog()
{
    const QString path = errorLogURL();
    // Comes first because opening a file does not create the folders above it.
    makePrivateDirectory(QFileInfo(path).path());
    // An empty log is created so there is a file to point at even if no error was ever logged.
    // NewOnly makes the open fail if the file has appeared since the check, so entries just
    // written are not cut off. Only the owner may read or write it.
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (m_services.revealFile)
        m_services.revealFile(path);
}

void ConfigurationModel::exportDiagnostics()
{
    if (m_services.exportDiagnostics)
        m_services.exportDiagnostics();
}

void ConfigurationModel::chooseSessionsFolder()
{
    // No chooser, a cancelled one and an empty path all end the same way, with nothing changed.
    const std::optional<QString> folder = m_services.chooseFolder ? m_services.chooseFolder() : std::nullopt;
    if (!folder || folder->isEmpty())
        return;
    try {
        SessionsFolder::storeBookmark(*folder);
    } catch (...) {
        // The exception is turned into text while still being handled, as current_exception() is
        // null outside the catch. The folder shown and the session lists stay as they were,
        // because the steps below are skipped.
        m_folderNote = errorDescription(std::current_exception());
        Q_EMIT changed();
        return;
    }
    m_folderNote.reset();
    refreshFolder();
    // Every list of sessions was read from the old folder.
    if (m_services.sessionsChanged)
        m_services.sessionsChanged();
}

void ConfigurationModel::useDocumentsFolder()
{
    // The order matters: the refresh reads the root without the bookmark, and the session lists
    // are told last so that they read from the new place.
    SessionsFolder::clearBookmark();
    refreshFolder();
    if (m_services.sessionsChanged)
        m_services.sessionsChanged();
}

void ConfigurationModel::showSessionsFolder()
{
    QString root;
    try {
        // Makes sure the folder is there before it is opened; if that throws, nothing is opened.
        root = SessionsFolder::ensureRoot();
    } catch (...) {
        return;
    }
    if (m_services.openFolder)
        m_services.openFolder(root);
}

// folderPath() and customFolder() return these cached values, so any code that changes the
// bookmark has to call this or the page keeps the old folder.
void ConfigurationModel::refreshFolder()
{
    m_folderPath = abbreviatingHome(SessionsFolder::root(), m_services.home());
    m_customFolder = SessionsFolder::hasBookmark();
    Q_EMIT changed();
}

void ConfigurationModel::showWelcome()
{
    if (m_services.showWelcome)
        m_services.showWelcome();
}

// An empty address means there is no page to open. openReleasePage() repeats this test, so calling
// it then has no effect.
bool ConfigurationModel::canOpenReleasePage() const { return !releasePageURL().isEmpty(); }

void ConfigurationModel::openReleasePage()
{
    if (canOpenReleasePage() && m_services.openUrl)
        m_services.openUrl(releasePageURL());
}

// startStopDetail() puts this label in lower case inside a sentence, so the wording has to read
// well both ways.
QString ConfigurationModel::behaviorLabel(HotkeyBehavior behavior)
{
    switch (behavior) {
    case HotkeyBehavior::holdAndDoubleTap:
        return QStringLiteral("Tap to toggle, hold to talk");
    case HotkeyBehavior::holdOnly:
        return QStringLiteral("Hold to talk");
    case HotkeyBehavior::toggleOnly:
        return QStringLiteral("Toggle only");
    }
    return {};
}

QString ConfigurationModel::modifierLabel(SessionModifier modifier)
{
    switch (modifier) {
    case SessionModifier::shift:
        return QStringLiteral("⇧ Shift");
    case SessionModifier::control:
        return QStringLiteral("⌃ Control");
    case SessionModifier::option:
        return QStringLiteral("⌥ Option");
    }
    return {};
}

// Uses the effective style, which need not be the chosen one. With holdOnly in effect the text is
// the chord followed by " — hold to talk."
QString ConfigurationModel::startStopDetail() const
{
    return m_settings.chord().displayString() + QStringLiteral(" — ")
        + behaviorLabel(m_settings.effectiveHotkeyBehavior()).toLower() + QStringLiteral(".");
}

QString ConfigurationModel::cancelDetail() const
{
    if (!m_settings.cancelChord())
        return QStringLiteral("Optional. Set a shortcut to drop a take without saving.");
    return m_settings.cancelChord()->displayString()
        + QStringLiteral(" drops the session without a transcript or screenshot.");
}

// Follows the effective style too, so this text and startStopDetail() describe the same behaviour.
QString ConfigurationModel::activationDetail() const
{
    switch (m_settings.effectiveHotkeyBehavior()) {
    case HotkeyBehavior::holdAndDoubleTap:
        return QStringLiteral("Quick tap starts or stops hands-free. Hold to talk, release to stop.");
    case HotkeyBehavior::holdOnly:
        return QStringLiteral("Hold to dictate, release to stop. Short taps cancel so accidental presses stay quiet.");
    case HotkeyBehavior::toggleOnly:
        return QStringLiteral("Press once to start, press again to stop.");
    }
    return {};
}

// Whether checks are automatic is passed in by the caller; the version and build number are read
// at each call.
QString ConfigurationModel::updatesDetail(bool checksAutomatically)
{
    return QStringLiteral("This build is ") + appShortVersion() + QStringLiteral(" (") + appBuildNumber()
        + QStringLiteral("). ")
        + (checksAutomatically ? QStringLiteral("Checks automatically.") : QStringLiteral("Automatic checks are off."));
}

QString ConfigurationModel::footerText()
{
    return QStringLiteral("tolvane ") + appShortVersion() + QStringLiteral(" (") + appBuildNumber()
        + QStringLiteral(") is free and open source.");
}

} // namespace tolvane
