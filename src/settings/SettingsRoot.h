#pragma once

#include "design/SettingsHighlight.h"
#include "settings/SettingsRouter.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tolvane {

class AppSettings;
class InkErrorBanner;
class PermissionModel;
class QXStatusBar;
class QXTitleStrip;
class SessionController;
class SettingsFolderTabs;
class SettingsHighlightScope;
struct SettingsPageFactories;

// The settings window's content: the title strip, the folder tabs, the page area, the line that
// says a copy lost its picture and the status strip, with the command palette over them while it
// is shown. It binds to its router, builds the shown page afresh on every switch, and carries the
// window's keys: Ctrl+K (palette), Ctrl+F (find), the tabs' Ctrl+1 to 8, and Left/Right while no
// palette is shown.
class SettingsRoot : public QWidget {
    Q_OBJECT
public:
    struct Services {
        SettingsRouter::Services router;
        AppSettings* settings = nullptr; // the shared store when none
        SessionController* session = nullptr; // the installed controller when none (maybe none)
        SettingsPageFactories* factories = nullptr; // the shared ones when none
        std::function<void()> applyWindowLevel; // the presenter's
    };

    explicit SettingsRoot(Services services, QWidget* parent = nullptr);
    ~SettingsRoot() override;

    SettingsRouter& router() { return *m_router; }
    PermissionModel& permissions() { return *m_permissions; }
    QXTitleStrip* titleStrip() const { return m_titleStrip; }
    SettingsFolderTabs* tabs() const { return m_tabs; }
    QXStatusBar* statusBar() const { return m_status; }
    // Above the status strip while the router has a copy problem to say; hidden otherwise.
    InkErrorBanner* copyProblemBanner() const { return m_copyProblem; }
    // The view of the shown page, and the highlight scope its rows read.
    QWidget* pageView() const { return m_pageView; }
    SettingsHighlightScope* highlightScope() const { return m_scope; }
    // The palette while it is shown.
    QWidget* palette() const { return m_palette; }

    // "1.0.1 (10)".
    static QString versionText();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void appear();
    void buildPage();
    void updateStatus();
    void updateCopyProblem();
    void updatePalette();
    void placePalette();
    // The pages and the palette say whether the sessions are still being read.
    void updateReading();
    void updatePaletteSources();
    SessionController* session() const;
    QStringList modelTitles() const;

    Services m_services;
    AppSettings& m_settings;
    SettingsPageFactories& m_factories;
    SettingsRouter* m_router;
    PermissionModel* m_permissions;
    QXTitleStrip* m_titleStrip;
    SettingsFolderTabs* m_tabs;
    QWidget* m_pageArea;
    QWidget* m_copyProblemRow;
    InkErrorBanner* m_copyProblem;
    QXStatusBar* m_status;
    QPointer<QWidget> m_pageView;
    QPointer<SettingsHighlightScope> m_scope;
    QPointer<QWidget> m_palette;
};

} // namespace tolvane
