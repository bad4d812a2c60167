#pragma once

#include "input/HotkeyBehavior.h"
#include "input/KeyEvent.h"
#include "input/SessionModifier.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace tolvane {

class AppSettings;

// Which chord the General page listens for.
enum class CaptureTarget { toggle, cancel };

// What the General page asks of the desktop and the rest of the app. An empty member takes the
// real one, except the folder chooser and the welcome window, which then do nothing.
struct ConfigurationServices {
    // The folders-only chooser; none when cancelled.
    std::function<std::optional<QString>()> chooseFolder;
    std::function<void(const QString& path)> revealFile;
    std::function<void(const QString& path)> openFolder;
    std::function<void(const QUrl& url)> openUrl;
    std::function<void()> showWelcome;
    std::function<void()> exportDiagnostics;
    // Tells the windows that list sessions to read them again.
    std::function<void()> sessionsChanged;
    // The home folder for the "~" in the folder path; the user's when empty.
    std::function<QString()> home;
};

// The General page without its widgets: the listening state, the refusal line, the sessions
// folder and what each control does to the settings store.
class ConfigurationModel : public QObject {
    Q_OBJECT
public:
    ConfigurationModel(AppSettings& settings, ConfigurationServices services, QObject* parent = nullptr);

    AppSettings& settings() const { return m_settings; }
    const std::optional<CaptureTarget>& capture() const { return m_capture; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<QString>& folderNote() const { return m_folderNote; }
    const QString& folderPath() const { return m_folderPath; }
    bool customFolder() const { return m_customFolder; }

    // Keyboard shortcuts.
    void beginCapture(CaptureTarget target);
    // The key capture was switched off from outside (the focus went elsewhere).
    void endCapture();
    void handleCapturedKey(const KeyEvent& event);
    void useSoloKey();
    void useOptionSpace();
    void chooseActivation(HotkeyBehavior behavior);
    void chooseScreenshotKey(SessionModifier key);
    void chooseAnnotateKey(std::optional<SessionModifier> key);

    // The settings the page itself stores under their keys (nothing while the store loads).
    void setErrorLogging(bool on);
    void setSilenceStopSeconds(double seconds);
    void setMaxSessionMinutes(double minutes);
    void setNormalizeSpeech(bool on);
    void setPasteOnStop(bool on);
    void setReturnOnShift(bool on);
    void setCapitalizeTranscript(bool on);

    // Application and sessions folder.
    void showErrorLog();
    void exportDiagnostics();
    void chooseSessionsFolder();
    void useDocumentsFolder();
    void showSessionsFolder();
    void refreshFolder();
    void showWelcome();
    void openReleasePage();
    bool canOpenReleasePage() const;

    // Texts.
    static QString behaviorLabel(HotkeyBehavior behavior);
    // The key glyph, a blank and the name: "⇧ Shift".
    static QString modifierLabel(SessionModifier modifier);
    QString startStopDetail() const;
    QString cancelDetail() const;
    QString activationDetail() const;
    // "This build is 1.0.1 (10). Automatic checks are off."
    static QString updatesDetail(bool checksAutomatically);
    static QString footerText();

    static inline const QString soloKeyRefusal = QStringLiteral("Could not enable the Right Ctrl shortcut.");
    static inline const QString optionSpaceRefusal = QStringLiteral("The desktop would not register that shortcut.");
    static inline const QString defaultRefusal = QStringLiteral("The desktop would not register the default shortcut.");
    static inline const QString takenRefusal
        = QStringLiteral("That shortcut is already used, or the desktop would not register it.");

Q_SIGNALS:
    void changed();

private:
    void setMessage(std::optional<QString> message);
    void writeBool(void (AppSettings::*assign)(bool), QLatin1StringView key, bool value);
    void writeDouble(void (AppSettings::*assign)(double), QLatin1StringView key, double value);

    AppSettings& m_settings;
    ConfigurationServices m_services;
    std::optional<CaptureTarget> m_capture;
    std::optional<QString> m_message;
    std::optional<QString> m_folderNote;
    QString m_folderPath;
    bool m_customFolder = false;
};

} // namespace tolvane
