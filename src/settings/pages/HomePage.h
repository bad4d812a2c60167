#pragma once

#include "settings/HomeModel.h"
#include "settings/pages/HomeCells.h"
#include "settings/pages/HomeRecentRow.h"
#include "settings/pages/HomeSessionButton.h"
#include "settings/pages/HomeWeekChart.h"
#include "settings/pages/SettingsPageFactories.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QGridLayout;
class QTimer;
class QVBoxLayout;

namespace tolvane {

class ApiKeyStatus;
class AppSettings;
class HomeChordEditor;
class InkCheck;
class InkSecondaryButton;
class InkText;
class PermissionModel;
class Pasteboard;
class QXScrollView;
class SessionController;
class SettingsPageLayout;
class SettingsRowHighlight;
class UserDefaults;

// What the Home page asks of the system; an empty member takes the real one.
struct HomePageServices {
    // The input devices: asked when the page appears, when the settings window is shown and when
    // a device comes or goes while the page is on screen, never while painting.
    std::function<std::vector<AudioInputDevice>()> devices;
    // The key status the page paints from; the shared one when none.
    ApiKeyStatus* keyStatus = nullptr;
    // Whether the selected local model is on disk; false when none is given.
    std::function<bool()> modelOnDisk;
    // Where the get-started flag is stored; the standard user defaults when none.
    UserDefaults* defaults = nullptr;
    std::function<QDateTime()> now;
    // The sessions folder as shown, and the one made for "Show".
    std::function<QString()> sessionsRoot;
    std::function<QString()> ensureSessionsRoot;
    std::function<void(const QString& path)> openFolder;
    QString homePath; // the user's home folder when empty
    // "Check again", "Reopen" and "Fix".
    std::function<QCoro::Task<bool>()> requestMicrophone;
    std::function<void()> relaunch;
    std::function<void(const Permissions::Status& fresh)> openFirstMissingPane;
    // The general pasteboard when none.
    std::shared_ptr<Pasteboard> pasteboard;
};

// The Home page: the session card, the totals, the get-started checklist until it is complete
// (then the recent sessions and this week), and the capture and folder tiles.
class HomePage : public QWidget {
    Q_OBJECT
public:
    using Services = HomePageServices;

    HomePage(SessionController* session, AppSettings& settings, PermissionModel& permissions,
        QList<SessionSummary> sessions, HomePageActions actions, Services services = {}, QWidget* parent = nullptr);
    ~HomePage() override;

    // The page's state.
    bool getStartedComplete() const { return m_complete; }
    double contentWidth() const { return m_contentWidth; }
    bool isWide() const { return HomeModel::isWide(m_contentWidth); }
    const std::optional<QString>& hoveredRecentID() const { return m_hovered; }
    const QList<SessionSummary>& sessions() const { return m_sessions; }
    // The settings window's new list; a change in the count runs the completion check.
    void setSessions(QList<SessionSummary> sessions);
    // The window is still reading the sessions: the totals and the empty recent list say so.
    void setReading(bool reading);
    bool isReading() const { return m_reading; }
    // What the checklist and the readiness line read now.
    HomeModel::State state() const;
    QList<HomeModel::ChecklistItem> checklistItems() const { return HomeModel::checklistItems(state()); }

    // The completion check: stores the flag once every item is done at this moment.
    void completeGetStartedIfDone();
    void setHoveredRecent(bool inside, const QString& id);
    // A reported content width (the viewport's).
    void reportContentWidth(double width);
    void showSessionsFolder();
    // Copies on the GUI thread once the sheet is read on a worker; sessionCopied tells how it went.
    QCoro::Task<> copyRecent(SessionSummary summary);
    QCoro::Task<> turnOnPermissions();
    void fixPermissions();
    // Asks the devices again (show, the settings window brought forward, a device plugged in or out).
    void refreshDevices();

    // Views, for tests and harnesses.
    QXScrollView* scrollView() const { return m_scroll; }
    SettingsPageLayout* pageLayout() const { return m_layout; }
    QWidget* sessionRow() const { return m_sessionRow; }
    HomeLineText* statusText() const { return m_statusText; }
    HomeSessionButton* sessionButton() const { return m_button; }
    HomeChordEditor* chordEditor() const { return m_chordEditor; }
    QList<HomeBentoCell*> stripCells() const { return m_stripCells; }
    QList<HomeLineText*> stripNumbers() const { return m_stripNumbers; }
    HomeBentoCell* checklistCard() const { return m_checklistCard; }
    InkText* checklistHeader() const { return m_checklistCount; }
    QWidget* checklistRow(int index) const { return m_itemRows.value(index); }
    InkCheck* checklistCheck(int index) const { return m_itemChecks.value(index); }
    InkText* checklistDetail(int index) const { return m_itemDetails.value(index); }
    InkSecondaryButton* turnOnButton() const { return m_turnOn; }
    InkSecondaryButton* reopenButton() const { return m_reopen; }
    HomeBentoCell* recentCard() const { return m_recentCard; }
    HomeBentoCell* weekCard() const { return m_weekCard; }
    QList<HomeRecentRow*> recentRows() const;
    HomeRecentList* recentList() const { return m_recentList; }
    HomeWeekChart* weekChart() const { return m_weekChart; }
    InkText* weekTotal() const { return m_weekTotal; }
    HomeStripCell* captureTile() const { return m_captureTile; }
    HomeStripCell* folderTile() const { return m_folderTile; }
    HomeLineText* talkHintText() const { return m_talkHint; }
    InkText* readinessMessage() const { return m_blockerMessage; }
    InkSecondaryButton* readinessButton() const { return m_blockerButton; }
    HomeLineText* readinessStatusText() const { return m_readyStatus; }
    bool showsBlocker() const;
    QString folderPathText() const;
    InkSecondaryButton* showButton() const { return m_show; }

Q_SIGNALS:
    // A recent session's Copy has put what it could on the clipboard; the problem is the sentence
    // to show when the sheet could not be read. A Copy overtaken by a later one tells nothing.
    void sessionCopied(std::optional<QString> problem);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSessionCard(QVBoxLayout* column);
    QWidget* buildStrip();
    QWidget* buildChecklist();
    QWidget* buildRecentAndWeek();
    QWidget* buildTiles();
    void buildMiddle();
    void presentCard();
    void presentState();
    void presentStrip();
    void presentRecent();
    void presentTiles();
    void arrange();
    void fitHeight();
    // Shows the recent sessions and the week again when the day has changed since they were shown.
    void followTheDay();
    void armDayChange();
    void queueCompletionCheck();
    // Marks where the checklist's items are found once it is gone.
    void markChecklistStandIns();
    QCoro::Task<> appear();
    QDateTime now() const;

    SessionController* m_session;
    AppSettings& m_settings;
    PermissionModel& m_permissions;
    QList<SessionSummary> m_sessions;
    HomePageActions m_actions;
    Services m_services;
    bool m_complete = false;
    bool m_reading = false;
    std::optional<QString> m_hovered;
    double m_contentWidth = HomeModel::initialContentWidth;
    std::vector<AudioInputDevice> m_devices;

    QXScrollView* m_scroll = nullptr;
    SettingsPageLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_block = nullptr;
    QWidget* m_sessionRow = nullptr;
    HomeLineText* m_statusText = nullptr;
    HomeSessionButton* m_button = nullptr;
    HomeChordEditor* m_chordEditor = nullptr;

    QWidget* m_strip = nullptr;
    QGridLayout* m_stripGrid = nullptr;
    QList<HomeBentoCell*> m_stripCells;
    QList<HomeLineText*> m_stripNumbers;

    QWidget* m_middle = nullptr;
    HomeBentoCell* m_checklistCard = nullptr;
    InkText* m_checklistCount = nullptr;
    QWidget* m_progress = nullptr;
    QList<QWidget*> m_itemRows;
    QList<SettingsRowHighlight*> m_itemHighlights;
    QList<InkCheck*> m_itemChecks;
    QList<InkText*> m_itemTitles;
    QList<InkText*> m_itemDetails;
    QWidget* m_permissionTrail = nullptr;
    InkSecondaryButton* m_turnOn = nullptr;
    InkSecondaryButton* m_reopen = nullptr;

    QBoxLayout* m_sectionBox = nullptr;
    HomeBentoCell* m_recentCard = nullptr;
    HomeRecentList* m_recentList = nullptr;
    QDate m_shownDay; // the day the recent sessions and the week were last shown for
    QTimer* m_dayTimer = nullptr;
    HomeBentoCell* m_weekCard = nullptr;
    HomeWeekChart* m_weekChart = nullptr;
    InkText* m_weekTotal = nullptr;

    QBoxLayout* m_tilesBox = nullptr;
    HomeStripCell* m_captureTile = nullptr;
    HomeStripCell* m_folderTile = nullptr;
    HomeLineText* m_talkHint = nullptr;
    QWidget* m_blockerRow = nullptr;
    InkText* m_blockerMessage = nullptr;
    InkSecondaryButton* m_blockerButton = nullptr;
    std::optional<HomeModel::BlockerAction> m_blockerAction;
    HomeLineText* m_readyStatus = nullptr;
    HomeLineText* m_folderPath = nullptr;
    InkSecondaryButton* m_show = nullptr;
    bool m_checkQueued = false;
};

} // namespace tolvane
