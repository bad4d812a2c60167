/*
 * Runs the setup window: a step rail, one live page and a footer whose buttons move between the
 * steps. Button presses are checked against a freshly computed footer state, and goToStep() then
 * swaps the page, with a crossing animation when the window is visible. Changes in the settings,
 * permissions, model transfer, practice run and session all arrive at scheduleRefresh(), which
 * queues a single refreshNow(); that runs the update functions collected by onRefresh() and then
 * renews the footer. A practice run is cancelled when the user goes back, skips or finishes, and
 * when the window is closed or destroyed.
 */
#include "menubar/OnboardingFlow.h"

#include "app/AppSettings.h"
#include "app/AppVersion.h"
#include "app/Permissions.h"
#include "app/Scheduler.h"
#include "design/Appearance.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkQxMark.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/QXScrollView.h"
#include "design/QXTitleStrip.h"
#include "design/ReduceMotion.h"
#include "design/RetroHover.h"
#include "diagnostics/ui/OnboardingSnapshotHarness.h"
#include "input/HotkeyChord.h"
#include "input/SessionKeys.h"
#include "menubar/OnboardingPages.h"
#include "menubar/PracticeRun.h"
#include "platform/Platform.h"
#include "platform/PermissionProbes.h"
#include "platform/UserDefaults.h"
#include "session/SessionController.h"
#include "settings/pages/HomeChordEditor.h"
#include "settings/pages/PermissionModel.h"
#include "settings/pages/ShortcutCapture.h"
#include "speech/TranscriptionLanguage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLayout>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

namespace tolvane {

using namespace OnboardingPages;

namespace {

// What a page draws, at its window's ratio, on a clear ground.
QPixmap pagePicture(QWidget* page)
{
    // The picture has the page's size times the ratio in pixels and carries that ratio, so it is
    // drawn at the page's own size: 400 x 300 at ratio 2 is stored as 800 x 600.
    const qreal ratio = page->devicePixelRatioF();
    QPixmap picture(page->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    // DrawChildren alone leaves out the page's window background, so the ground stays clear and
    // the crossing's canvas shows through.
    page->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

// A step change over the content area: the old page fades out while it slides away, the new one
// fades in while it slides into place (no slide for a zero distance). Covers the live new page
// until it is done, but only to the eye: the pointer reaches the new page under it, so a click
// made as soon as the step shows is not lost.
class PageCrossing final : public QWidget {
public:
    // The distance is signed: a positive one brings the new page in from the right, a negative one
    // from the left.
    PageCrossing(QPixmap outgoing, QPixmap incoming, qreal distance, QWidget* parent)
        : QWidget(parent), m_outgoing(std::move(outgoing)), m_incoming(std::move(incoming)), m_distance(distance)
    {
        // eventFilter() finds the crossing by this name to resize it.
        setObjectName(QStringLiteral("pageCrossing"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setProgress(qreal progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Ink::canvas.current());
        // With a distance of 100 and a progress of 0.25, the old page lies at -25 with opacity
        // 0.75 and the new one at 75 with opacity 0.25.
        painter.setOpacity(1 - m_progress);
        painter.drawPixmap(QPointF(-m_distance * m_progress, 0), m_outgoing);
        painter.setOpacity(m_progress);
        painter.drawPixmap(QPointF(m_distance * (1 - m_progress), 0), m_incoming);
    }

private:
    QPixmap m_outgoing;
    QPixmap m_incoming;
    qreal m_distance;
    qreal m_progress = 0;
};

} // namespace

OnboardingFlow::OnboardingFlow(AppSettings& settings, Services services, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_session(services.session ? *services.session : SessionController::shared())
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
    , m_modelState(std::move(services.modelState))
    , m_onFinish(std::move(onFinish))
{
    setFixedSize(windowWidth, windowHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_permissions = new PermissionModel(this);
    m_transfer = new ModelTransfer(std::move(services.preloadModel), isAppleSilicon, this);
    // The chord's text is handed over as a function, so it is read from the settings when asked
    // for and follows a chord changed during setup.
    m_practice = new PracticeRun(m_session, m_scheduler, [this] { return m_settings.chord().displayString(); }, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleStrip = new QXTitleStrip;
    column->addWidget(m_titleStrip);

    m_railHost = new QWidget;
    auto* railLayout = new QVBoxLayout(m_railHost);
    railLayout->setContentsMargins(int(Ink::pageSidePadding), int(Ink::space24), int(Ink::pageSidePadding), int(Ink::space24));
    m_rail = new InkStepRail(0, OnboardingSteps::railLabels());
    railLayout->addWidget(m_rail);
    column->addWidget(m_railHost);
    column->addWidget(new HorizontalRule(Ink::rule));

    // The sliding pages are children of this area, which clips them: they never draw over the
    // rail or the footer.
    m_contentArea = new QWidget;
    // No layout manages the page inside this area, so eventFilter() has to pass on every change of
    // its size.
    m_contentArea->installEventFilter(this);
    column->addWidget(m_contentArea, 1);

    column->addWidget(new HorizontalRule(Ink::ink));
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(int(Ink::pageSidePadding), int(Ink::space16), int(Ink::pageSidePadding), int(Ink::space16));
    row->setSpacing(int(Ink::space12));
    QFont counterFont = InkFont::label();
    counterFont.setStyleHint(QFont::TypeWriter);
    m_counter = new InkText(QString(), counterFont, Ink::inkSecondary);
    row->addWidget(m_counter, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(int(Ink::space8));
    auto* skip = new PlainTextButton(QStringLiteral("Skip setup"));
    m_skip = skip;
    connect(m_skip, &QAbstractButton::clicked, this, &OnboardingFlow::pressSkip);
    row->addWidget(m_skip, 0, Qt::AlignVCenter);
    m_back = new InkSecondaryButton(QStringLiteral("Back"));
    connect(m_back, &QAbstractButton::clicked, this, &OnboardingFlow::pressBack);
    row->addWidget(m_back, 0, Qt::AlignVCenter);
    m_primary = new InkPrimaryButton(QStringLiteral("Continue"), true, true, RetroLift::none);
    connect(m_primary, &QAbstractButton::clicked, this, &OnboardingFlow::pressPrimary);
    row->addWidget(m_primary, 0, Qt::AlignVCenter);
    column->addWidget(footer);

    // Return and Enter press the primary button; while a chord is captured the capture takes
    // every key first, so they are recorded instead.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        // The shortcut does not go through the button, so the button's enabled state has to be
        // checked here.
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_primary->isEnabled())
                pressPrimary();
        });
    }

    // One capture object serves both the session and the clipboard chord; m_listening and
    // m_listeningClipboard say which is being recorded.
    m_capture = new ShortcutCapture(this, std::move(services.registry));
    m_capture->onKey = [this](const KeyEvent& event) { handleCapturedKey(event); };
    m_capture->onEnded = [this] { endCapture(); };

    // All of these signals lead to the same deferred refresh, so a burst of them costs one pass
    // over the page.
    const auto refresh = [this] { scheduleRefresh(); };
    for (auto signal : { &AppSettings::chordChanged, &AppSettings::clipboardChordChanged,
             &AppSettings::clipboardHistoryEnabledChanged, &AppSettings::appearanceChanged,
             &AppSettings::transcriptionLanguageChanged, &AppSettings::speechModelChanged,
             &AppSettings::customModelIDChanged, &AppSettings::screenshotKeyChanged, &AppSettings::annotateKeyChanged })
        connect(&m_settings, signal, this, refresh);
    connect(m_transfer, &ModelTransfer::fractionChanged, this, refresh);
    connect(m_transfer, &ModelTransfer::workingVariantChanged, this, refresh);
    connect(m_transfer, &ModelTransfer::messageChanged, this, refresh);
    connect(m_permissions, &PermissionModel::statusChanged, this, refresh);
    connect(m_practice, &PracticeRun::changed, this, refresh);
    connect(&m_session, &SessionController::phaseChanged, this, refresh);
    connect(&m_session, &SessionController::lastErrorChanged, this, refresh);
    connect(&Appearance::shared(), &Appearance::schemeChanged, this, [this] { update(); });
    // A permission changed elsewhere shows when the user comes back; there is no timer.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshPermissions();
    });

    // The caller may name a model variant whose download the flow shows from the start; with the
    // selected model already on disk it is left alone.
    if (services.joinDownload && !isSelectedModelOnDisk())
        m_transfer->download(*services.joinDownload, QString::fromLatin1(kDefaultWhisperRepository));

    // These come last because they depend on what was made above: the footer reads the transfer
    // and the practice run, and the page is placed in the content area.
    replacePage(false);
    refreshFooter();
}

OnboardingFlow::~OnboardingFlow()
{
    // The session's signals are still connected while the practice run is cancelled below; with
    // this flag up they queue no refresh.
    m_tearingDown = true;
    // The window going away stops the practice run, as Cancel does.
    m_practice->disconnect(this);
    stopPractice();
}

bool OnboardingFlow::isSelectedModelOnDisk() const
{
    return isSelectedSpeechModelOnDisk(UserDefaults::standard(), m_modelState);
}

// Computed anew at every call, so a press is judged by the state of that moment even while the
// refresh that would update the buttons is still queued.
OnboardingFooter OnboardingFlow::footer() const
{
    OnboardingFooterInput input;
    input.step = m_step;
    input.modelOnDisk = isSelectedModelOnDisk();
    input.downloading = m_transfer->workingVariant().has_value();
    input.fraction = m_transfer->fraction();
    input.practiceRunning = m_practice->isRunning();
    return onboardingFooter(input);
}

// The permissions are those of the last refreshPermissions(), while the model is looked up on disk
// now.
bool OnboardingFlow::practiceReady() const
{
    const Permissions::Status& status = m_permissions->status();
    return status.accessibility && status.microphone && status.screen && isSelectedModelOnDisk();
}

// A session that is already recording does not bar a practice run; every other phase except idle
// does.
bool OnboardingFlow::canStartPractice() const
{
    const SessionPhase& phase = m_session.phase();
    return !m_practice->isRunning()
        && (phase.is(SessionPhase::Kind::idle) || phase.is(SessionPhase::Kind::recording)) && practiceReady();
}

void OnboardingFlow::goToStep(OnboardingStep target)
{
    if (target == m_step)
        return;
    // The direction has to be worked out before m_step is overwritten: 1 when moving forward, -1
    // when moving back. replacePage() multiplies the slide distance by it.
    m_direction = OnboardingSteps::rawValue(m_step) < OnboardingSteps::rawValue(target) ? 1.0 : -1.0;
    m_step = target;
    // In a hidden window the page and the rail switch at once. Otherwise both take the same time,
    // the shorter or longer one depending on the reduced motion setting.
    const bool animated = isVisible();
    m_rail->setCurrent(OnboardingSteps::rawValue(target), animated ? (reduceMotionEnabled() ? fadeMs : slideMs) : 0);
    // m_step is already the new step here, which both calls rely on; listeners of stepChanged()
    // then find the new page and footer in place.
    replacePage(animated);
    refreshFooter();
    Q_EMIT stepChanged(target);
}

void OnboardingFlow::pressPrimary()
{
    const OnboardingFooter state = footer();
    if (!state.primaryEnabled)
        return;
    if (state.primaryDownloads) {
        // The on-disk test reads a custom model when one is chosen: choose the built-in row
        // first, or the download would never turn the button into Continue.
        const QString variant = m_settings.speechModel();
        if (m_settings.customModelID())
            m_settings.selectSpeechModel(variant);
        // The step does not change here: progress returns through the transfer's signals, and a
        // further press moves on once the model is there.
        m_transfer->download(m_settings.speechModel(), QString::fromLatin1(kDefaultWhisperRepository));
        return;
    }
    advance();
}

void OnboardingFlow::advance()
{
    // Neither a capture nor its note carries over to the next step.
    endCapture();
    setNote(std::nullopt);
    switch (m_step) {
    case OnboardingStep::welcome: {
        // The microphone request may wait for a prompt; the status is read again when it ends.
        QPointer<OnboardingFlow> self(this);
        // The pointer is a parameter rather than a capture because parameters are copied into the
        // coroutine's frame, while captures would die with the lambda object at the end of this
        // statement, before the wait is over.
        [](QPointer<OnboardingFlow> flow) -> QCoro::Task<> {
            co_await Permissions::requestMicrophone();
            if (flow)
                flow->refreshPermissions();
        }(self);
        // Access that is already granted is not asked for again. Neither these requests nor the
        // step change waits for the microphone's answer.
        if (auto probes = Platform::current().permissions) {
            if (!probes->screenRecording())
                probes->requestScreenCaptureAccess();
            if (!probes->accessibility())
                probes->promptForAccessibility();
        }
        refreshPermissions();
        goToStep(OnboardingStep::permissions);
        return;
    }
    case OnboardingStep::model:
        // The result of an earlier run is cleared so that it does not greet the user on the
        // practice page, and the permissions are read again because practiceReady() goes by the
        // last reading.
        m_practice->clearOutcome();
        refreshPermissions();
        goToStep(OnboardingStep::practice);
        return;
    case OnboardingStep::ready:
        // The run is stopped before the callback, which may close or delete this window; nothing
        // of the flow is touched after it.
        stopPractice();
        if (m_onFinish)
            m_onFinish();
        return;
    default:
        // The dereference relies on the steps having consecutive raw values and on the last one
        // being handled above.
        goToStep(*OnboardingSteps::fromRawValue(OnboardingSteps::rawValue(m_step) + 1));
        return;
    }
}

void OnboardingFlow::pressBack()
{
    // The check on welcome also guards the dereference below, as no step comes before it.
    if (m_step == OnboardingStep::welcome || !footer().skipAndBackEnabled)
        return;
    endCapture();
    setNote(std::nullopt);
    stopPractice();
    goToStep(*OnboardingSteps::fromRawValue(OnboardingSteps::rawValue(m_step) - 1));
}

void OnboardingFlow::pressSkip()
{
    // Return without effect on the last step, where only the primary button finishes the setup.
    if (m_step == OnboardingStep::ready || !footer().skipAndBackEnabled)
        return;
    stopPractice();
    if (m_onFinish)
        m_onFinish();
}

void OnboardingFlow::stopPractice() { m_practice->cancel(); }

// Sets exactly one of the two flags, so starting on the other row while a capture runs simply
// redirects it.
void OnboardingFlow::startCapture(bool clipboard)
{
    m_listening = !clipboard;
    m_listeningClipboard = clipboard;
    m_shortcutNote.reset();
    m_capture->setActive(true);
    scheduleRefresh();
}

void OnboardingFlow::setCaptureActive(bool active)
{
    // Writing true does nothing: a capture starts only from its row.
    if (!active)
        endCapture();
}

void OnboardingFlow::endCapture()
{
    // onEnded leads here as well. The flags are cleared before the capture is switched off, so a
    // nested or repeated call stops at this check.
    if (!m_listening && !m_listeningClipboard)
        return;
    m_listening = false;
    m_listeningClipboard = false;
    m_capture->setActive(false);
    scheduleRefresh();
}

void OnboardingFlow::handleCapturedKey(const KeyEvent& event)
{
    // Read before endCapture(), which clears the flag.
    const bool clipboard = m_listeningClipboard;
    endCapture();
    setNote(clipboard ? OnboardingChords::clipboardChordKey(event, m_settings)
                      : OnboardingChords::sessionChordKey(event, m_settings));
}

// Like the two methods after it, this applies a ready-made chord. A running capture ends first, or
// the next key pressed would be recorded over the choice.
void OnboardingFlow::useSoloKey()
{
    endCapture();
    setNote(OnboardingChords::useSoloKey(m_settings));
}

void OnboardingFlow::useOptionSpace()
{
    endCapture();
    setNote(OnboardingChords::useOptionSpace(m_settings));
}

void OnboardingFlow::useDefaultClipboardChord()
{
    endCapture();
    setNote(OnboardingChords::useDefaultClipboardChord(m_settings));
}

void OnboardingFlow::setNote(std::optional<QString> note)
{
    // An unchanged note queues no refresh.
    if (note == m_shortcutNote)
        return;
    m_shortcutNote = std::move(note);
    scheduleRefresh();
}

void OnboardingFlow::checkPermissionsAgain()
{
    QPointer<OnboardingFlow> self(this);
    [](QPointer<OnboardingFlow> flow) -> QCoro::Task<> {
        co_await Permissions::requestMicrophone();
        // The wait may outlast the window; the pointer is null then and the flow is left alone.
        if (!flow)
            co_return;
        // Nothing here can grant anything on Linux; the probes only read again.
        Permissions::openFirstMissingPane(Permissions::currentStatus());
        flow->refreshPermissions();
    }(self);
}

void OnboardingFlow::refreshPermissions() { m_permissions->refresh(); }

// A new language also replaces the chosen model with the one recommended for it, so the selected
// model may no longer be on disk and the footer may offer a download again.
void OnboardingFlow::selectLanguage(const QString& code)
{
    m_settings.setTranscriptionLanguage(code);
    m_settings.selectSpeechModel(TranscriptionLanguage::recommendedModel(code, isAppleSilicon));
}

void OnboardingFlow::startPractice()
{
    // Checked again here, because the control on the page can be one refresh behind the real
    // state.
    if (!canStartPractice())
        return;
    m_practice->start();
}

void OnboardingFlow::scheduleRefresh()
{
    // At most one refresh waits at a time: ten signals in a row queue one timer.
    if (m_refreshQueued || m_tearingDown)
        return;
    m_refreshQueued = true;
    // Deferred: a control that changed the state is not deleted under its own click.
    QTimer::singleShot(0, this, [this] {
        // A direct call of refreshNow() may have cleared the flag in the meantime; the timer then
        // has nothing left to do.
        if (m_refreshQueued)
            refreshNow();
    });
}

void OnboardingFlow::refreshNow()
{
    m_refreshQueued = false;
    if (m_tearingDown)
        return;
    // In place: the hovered, pressed or focused control stays the one under the user's hand.
    for (const auto& update : m_pageUpdates)
        update();
    refreshFooter();
}

// Runs the update once right away, so a page is filled by the same code that later keeps it
// current. Whatever the function captures has to live as long as its entry in m_pageUpdates.
void OnboardingFlow::onRefresh(std::function<void()> update)
{
    update();
    m_pageUpdates.push_back(std::move(update));
}

void OnboardingFlow::refreshFooter()
{
    const OnboardingFooter state = footer();
    m_counter->setText(state.counter);
    m_skip->setVisible(state.showsSkip);
    m_skip->setEnabled(state.skipAndBackEnabled);
    m_back->setVisible(state.showsBack);
    m_back->setEnabled(state.skipAndBackEnabled);
    m_primary->setText(state.primaryTitle);
    m_primary->setLooksEnabled(state.primaryEnabled);
    m_primary->setEnabled(state.primaryEnabled);
    // A new title can need another width, so the layout is told to measure the button again.
    m_primary->updateGeometry();
}

void OnboardingFlow::placePage(QWidget* page) { page->setGeometry(QRect(QPoint(0, 0), m_contentArea->size())); }

void OnboardingFlow::replacePage(bool animated)
{
    // Cuts short a crossing that is still running. stop() alone would leave the deletion to the
    // event loop and the old picture over the page until then; deleting the animation here emits
    // destroyed() at once, which removes the PageCrossing with it.
    if (m_transition) {
        m_transition->stop();
        delete m_transition;
    }
    // The old page is held on to past the new one's creation, since its picture is still needed
    // for the crossing.
    QPointer<QXScrollView> old = m_page;
    m_pageContent = buildPage(m_step);
    m_page = new QXScrollView(m_pageContent, true, 0, m_contentArea);
    placePage(m_page);
    m_page->show();
    if (!old)
        return;
    if (!animated) {
        delete old;
        return;
    }

    // The two pages cross as pictures: an opacity effect over a live page would hold the effects
    // of its own rows (the dimmed model rows), and Qt cannot paint one effect inside another.
    if (QLayout* layout = m_pageContent->layout())
        layout->activate();
    // The new page has not been through the event loop yet. Its pending layout requests are
    // delivered now, or the picture would show rows that are not in their places.
    QCoreApplication::sendPostedEvents(m_page, QEvent::LayoutRequest);
    const bool reduce = reduceMotionEnabled();
    auto* crossing = new PageCrossing(pagePicture(old), pagePicture(m_page), reduce ? 0 : m_direction * slideDistance,
        m_contentArea);
    // Only now, with its picture taken, can the old page go.
    delete old.data();
    crossing->setGeometry(m_contentArea->rect());
    crossing->show();
    crossing->raise();

    auto* animation = new QVariantAnimation(this);
    animation->setDuration(reduce ? fadeMs : slideMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The crossing is the context of both connections, so if it is destroyed first, neither lambda
    // is called with a dangling pointer.
    connect(animation, &QVariantAnimation::valueChanged, crossing,
        [crossing](const QVariant& value) { crossing->setProgress(value.toDouble()); });
    // Going hides it, so the page under a still pointer hears of it at once.
    connect(animation, &QObject::destroyed, crossing, [crossing] { delete crossing; });
    m_transition = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingFlow::paintEvent(QPaintEvent*)
{
    // With WA_OpaquePaintEvent set Qt does not clear the window beforehand, so the whole area has
    // to be filled here.
    QPainter painter(this);
    painter.fillRect(rect(), Ink::canvas.current());
}

void OnboardingFlow::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void OnboardingFlow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Permissions may have changed while the window was hidden.
    refreshPermissions();
    // The callback may come after the window is gone, hence the guarded pointer; a number that
    // matches no step is ignored.
    OnboardingSnapshotHarness::runIfRequested([self = QPointer<OnboardingFlow>(this)](int raw) {
        if (const auto target = OnboardingSteps::fromRawValue(raw); target && self)
            self->goToStep(*target);
    });
}

void OnboardingFlow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Closed (the close light, the window manager's close, a finish): the flow is gone from the
    // user's sight, so a run still recording is thrown away. A minimised window is still there:
    // its hide comes from the window system.
    if (!event->spontaneous())
        stopPractice();
}

bool OnboardingFlow::eventFilter(QObject* watched, QEvent* event)
{
    // The area can be resized before the first page exists, hence the check of m_page. During a
    // crossing both the live page and the pictures above it have to take the new size.
    if (watched == m_contentArea && event->type() == QEvent::Resize && m_page) {
        placePage(m_page);
        if (auto* crossing = m_contentArea->findChild<QWidget*>(QStringLiteral("pageCrossing"), Qt::FindDirectChildrenOnly))
            crossing->setGeometry(m_contentArea->rect());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvane
