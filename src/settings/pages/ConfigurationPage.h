#pragma once

#include "settings/ConfigurationModel.h"

#include <QWidget>
#include <memory>

namespace tolvane {

class AppSettings;
class HotKeyRegistry;
class InkMenuPicker;
class InkSecondaryButton;
class InkSettingRow;
class InkShortcutRecorder;
class InkText;
class InkToggleRow;
class ShortcutCapture;
class UpdateController;

// What the General page is built with; an empty member takes the real one.
struct ConfigurationPageServices {
    ConfigurationServices model;
    // null: the app's.
    UpdateController* updates = nullptr;
    // null: the platform's (the key capture suspends it while listening).
    std::shared_ptr<HotKeyRegistry> hotKeys;
};

// The General page: keyboard shortcuts, the clipboard summary, application, advanced and the
// sessions folder, and the footer.
class ConfigurationPage : public QWidget {
    Q_OBJECT
public:
    using Services = ConfigurationPageServices;

    explicit ConfigurationPage(AppSettings& settings, Services services = {}, QWidget* parent = nullptr);

    ConfigurationModel& model() const { return *m_model; }
    ShortcutCapture* capture() const { return m_capture; }
    InkShortcutRecorder* toggleRecorder() const { return m_toggleRecorder; }
    InkShortcutRecorder* cancelRecorder() const { return m_cancelRecorder; }
    InkSettingRow* row(const QString& title) const;
    InkToggleRow* toggleRow(const QString& title) const;
    InkMenuPicker* picker(const QString& title) const;
    InkSecondaryButton* button(const QString& text) const;
    InkText* messageLine() const { return m_message; }
    InkText* folderPathText() const { return m_folderPath; }
    InkText* folderNoteText() const { return m_folderNote; }
    InkText* loginNoteText() const { return m_loginNote; }

private:
    void refresh();

    AppSettings& m_settings;
    ConfigurationModel* m_model;
    UpdateController* m_updates;
    ShortcutCapture* m_capture = nullptr;
    InkShortcutRecorder* m_toggleRecorder = nullptr;
    InkShortcutRecorder* m_cancelRecorder = nullptr;
    InkSettingRow* m_startStop = nullptr;
    InkSettingRow* m_cancel = nullptr;
    InkSettingRow* m_activation = nullptr;
    InkSettingRow* m_updatesRow = nullptr;
    InkText* m_message = nullptr;
    InkText* m_loginNote = nullptr;
    InkText* m_folderPath = nullptr;
    InkText* m_folderNote = nullptr;
    InkSecondaryButton* m_useDocuments = nullptr;
    InkSecondaryButton* m_checkUpdates = nullptr;
    InkToggleRow* m_returnOnShift = nullptr;
};

} // namespace tolvane
