#pragma once

#include "menubar/OnboardingStep.h"
#include "speech/ModelTransfer.h"
#include "speech/SpeechModelChoice.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;


namespace tolvane {

class AppSettings;
class HotKeyRegistry;
class InkPrimaryButton;
class InkSecondaryButton;
class InkStepRail;
class InkText;
class PermissionModel;
class PracticeRun;
class QXScrollView;
class QXTitleStrip;
class Scheduler;
class SessionController;
class ShortcutCapture;

// The onboarding window's content: title strip, step rail, the shown step's page and the footer,
// with the state the steps share. Built afresh each time the window is shown. GUI thread only.
class OnboardingFlow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 560;
    static constexpr int windowHeight = 720;
    static constexpr int pageWidth = 546; // the window less the scroller's gutter
    static constexpr double slideDistance = 28;
    static constexpr int slideMs = 220;
    static constexpr int fadeMs = 120;

    struct Services {
        SessionController* session = nullptr; // the shared controller when none
        Scheduler* scheduler = nullptr; // the GUI thread's timers when none
        LocalModelState modelState; // answers whether the selected model is on disk
        ModelTransfer::PreloadModel preloadModel;
        std::shared_ptr<HotKeyRegistry> registry; // suspended while a chord is captured; the platform's when none
        // A download of this variant the previous window left running: the new transfer joins it.
        std::optional<QString> joinDownload;
    };

    OnboardingFlow(AppSettings& settings, Services services, std::function<void()> onFinish, QWidget* parent = nullptr);
    ~OnboardingFlow() override;

    // State.
    OnboardingStep step() const { return m_step; }
    double direction() const { return m_direction; }
    bool isListening() const { return m_listening; }
    bool isListeningClipboard() const { return m_listeningClipboard; }
    const std::optional<QString>& shortcutNote() const { return m_shortcutNote; }
    ModelTransfer& transfer() const { return *m_transfer; }
    PermissionModel& permissions() const { return *m_permissions; }
    PracticeRun& practice() const { return *m_practice; }
    bool isSelectedModelOnDisk() const;
    OnboardingFooter footer() const;
    bool practiceReady() const;
    bool canStartPractice() const;

    // The only step move: direction, then the page transition.
    void goToStep(OnboardingStep target);

    // Footer.
    void pressPrimary();
    void pressBack();
    void pressSkip();
    void stopPractice();

    // Steps.
    void startCapture(bool clipboard);
    void setCaptureActive(bool active);
    void handleCapturedKey(const KeyEvent& event);
    void useSoloKey();
    void useOptionSpace();
    void useDefaultClipboardChord();
    void checkPermissionsAgain();
    void selectLanguage(const QString& code);
    void startPractice();
    void refreshPermissions();

    // Widgets, for tests and the snapshot harness.
    QXTitleStrip* titleStrip() const { return m_titleStrip; }
    InkStepRail* rail() const { return m_rail; }
    QXScrollView* page() const { return m_page; }
    QWidget* pageContent() const { return m_pageContent; }
    InkPrimaryButton* primaryButton() const { return m_primary; }
    InkSecondaryButton* backButton() const { return m_back; }
    QAbstractButton* skipButton() const { return m_skip; }
    InkText* counter() const { return m_counter; }
    ShortcutCapture* capture() const { return m_capture; }
    // The running step change, from 0 to 1; none between changes.
    QVariantAnimation* transition() const { return m_transition; }
    // Brings the shown page's controls and the footer up to date now rather than on the next
    // turn of the loop. The controls stay the same widgets: only a step change builds a page.
    void refreshNow();

Q_SIGNALS:
    void stepChanged(OnboardingStep step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void advance();
    void scheduleRefresh();
    void refreshFooter();
    void replacePage(bool animated);
    void placePage(QWidget* page);
    void setNote(std::optional<QString> note);
    void endCapture();
    QWidget* buildPage(OnboardingStep step);
    QWidget* buildStepContent(OnboardingStep step);
    QWidget* welcomeStep();
    QWidget* permissionsStep();
    QWidget* shortcutStep();
    QWidget* clipboardStep();
    QWidget* appearanceStep();
    QWidget* languageStep();
    QWidget* modelStep();
    QWidget* practiceStep();
    QWidget* readyStep();
    QWidget* chordRow(bool clipboard);
    QWidget* changeButton(bool clipboard);
    QWidget* noteBanner();
    QWidget* recommendationCard(const QString& language);
    // Keeps a piece of the page following the flow's state: run now and at every refresh, until
    // the page is replaced.
    void onRefresh(std::function<void()> update);

    AppSettings& m_settings;
    SessionController& m_session;
    Scheduler& m_scheduler;
    LocalModelState m_modelState;
    std::function<void()> m_onFinish;

    OnboardingStep m_step = OnboardingStep::welcome;
    double m_direction = 1.0;
    bool m_listening = false;
    bool m_listeningClipboard = false;
    std::optional<QString> m_shortcutNote;
    PermissionModel* m_permissions;
    ModelTransfer* m_transfer;
    PracticeRun* m_practice;

    QXTitleStrip* m_titleStrip = nullptr;
    QWidget* m_railHost = nullptr;
    InkStepRail* m_rail = nullptr;
    QWidget* m_contentArea = nullptr;
    QXScrollView* m_page = nullptr;
    QWidget* m_pageContent = nullptr;
    QPointer<QVariantAnimation> m_transition;
    InkText* m_counter = nullptr;
    QAbstractButton* m_skip = nullptr;
    InkSecondaryButton* m_back = nullptr;
    InkPrimaryButton* m_primary = nullptr;
    ShortcutCapture* m_capture = nullptr;
    std::vector<std::function<void()>> m_pageUpdates; // of the shown page
    bool m_refreshQueued = false;
    bool m_tearingDown = false;
};

} // namespace tolvane
