/*
 * Assembles the inside of the settings window: title strip, folder tabs, page area, a row for copy
 * problems and a status bar, with a command palette laid over them on demand. SettingsRouter holds
 * the shared state; controls and pages write to it, and its change signals update the widgets
 * here. A page change builds a new page widget and drops the old one, while new sessions are
 * handed to an open History or Home page in place. A show by the program runs appear, which
 * applies the appearance and the window level before the router's own appear.
 */
#include "settings/SettingsRoot.h"

#include "app/AppSettings.h"
#include "app/AppVersion.h"
#include "design/AppAppearance.h"
#include "design/DesignTokens.h"
#include "design/InkRows.h"
#include "design/QXTitleStrip.h"
#include "design/SettingsHighlight.h"
#include "diagnostics/PerfProbe.h"
#include "diagnostics/PerfSuite.h"
#include "session/SessionController.h"
#include "settings/SettingsCommandPalette.h"
#include "settings/SettingsFolderTabs.h"
#include "settings/pages/HistoryPage.h"
#include "settings/pages/HomePage.h"
#include "settings/pages/PermissionModel.h"
#include "settings/pages/SettingsPageFactories.h"
#include "speech/SpeechModelChoice.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

namespace tolvane {

// The later initialisers read m_services and not the parameter, which has been moved from by then;
// this needs m_services to be initialised before them. Where Services leaves the settings or
// factories null, the shared ones are used.
SettingsRoot::SettingsRoot(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_settings(m_services.settings ? *m_services.settings : AppSettings::shared())
    , m_factories(m_services.factories ? *m_services.factories : SettingsPageFactories::shared())
    , m_router(new SettingsRouter(m_services.router, this))
    , m_permissions(new PermissionModel(this))
{
    setObjectName(QStringLiteral("settingsRoot"));
    // Lets the root itself hold the keyboard focus, so that arrow keys reach keyPressEvent when no
    // control has it.
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleStrip = new QXTitleStrip(this);
    column->addWidget(m_titleStrip);
    m_tabs = new SettingsFolderTabs(m_router->page(), [this] { m_router->setShowPalette(true); }, this);
    column->addWidget(m_tabs);
    m_pageArea = new QWidget(this);
    m_pageArea->setObjectName(QStringLiteral("settingsPageArea"));
    m_pageArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* pageColumn = new QVBoxLayout(m_pageArea);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    column->addWidget(m_pageArea, 1);
    m_copyProblemRow = new QWidget(this);
    auto* problemRow = new QVBoxLayout(m_copyProblemRow);
    const int inset = int(Ink::space12);
    problemRow->setContentsMargins(inset, inset, inset, inset);
    m_copyProblem = new InkErrorBanner(QString(), m_copyProblemRow);
    problemRow->addWidget(m_copyProblem);
    // The row is hidden and not just the banner in it, because the row's insets would still take
    // up height above the status bar.
    m_copyProblemRow->hide();
    column->addWidget(m_copyProblemRow);
    m_status = new QXStatusBar({}, versionText(), false, this);
    column->addWidget(m_status);

    // The window's keys with no control of their own.
    auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    // Window context lets the key fire while another widget of this window has the focus.
    search->setContext(Qt::WindowShortcut);
    connect(search, &QShortcut::activated, this, [this] { m_router->setShowPalette(true); });
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, m_router, &SettingsRouter::find);

    // A chosen tab goes to the router and comes back as pageChanged, which sets the tabs and
    // builds the page. A switch asked for elsewhere, such as by a button on Home, takes the same
    // way back, so tabs and page stay in step.
    connect(m_tabs, &SettingsFolderTabs::tabChosen, m_router, &SettingsRouter::selectPage);
    connect(m_router, &SettingsRouter::pageChanged, this, [this] {
        m_tabs->setSelection(m_router->page());
        buildPage();
    });
    connect(m_router, &SettingsRouter::highlightTitleChanged, this, [this] {
        if (m_scope)
            m_scope->setTitle(m_router->highlightTitle());
    });
    // A Home or History view of some other class has no setSessions, so it is rebuilt with the new
    // list; the remaining pages are left as they are.
    connect(m_router, &SettingsRouter::sessionsChanged, this, [this] {
        updateStatus();
        updatePaletteSources();
        // The pages that list sessions are handed the new list: History keeps its unfolded row,
        // Home its hover and scroll position.
        if (auto* history = qobject_cast<HistoryPage*>(m_pageView.data()))
            history->setSessions(m_router->sessions());
        else if (auto* home = qobject_cast<HomePage*>(m_pageView.data()))
            home->setSessions(m_router->sessions());
        else if (m_router->page() == SettingsPage::home || m_router->page() == SettingsPage::history)
            buildPage();
    });
    connect(m_router, &SettingsRouter::showsReadingChanged, this, [this] {
        updateStatus();
        updateReading();
    });
    connect(m_router, &SettingsRouter::showPaletteChanged, this, &SettingsRoot::updatePalette);
    connect(m_router, &SettingsRouter::copyProblemChanged, this, &SettingsRoot::updateCopyProblem);
    connect(m_router, &SettingsRouter::windowShown, this, [this] {
        m_permissions->refresh();
        if (m_services.applyWindowLevel)
            m_services.applyWindowLevel();
    });
    // The speech model feeds both the status cells and modelTitles, so its change updates both.
    // Custom models matter just to the titles, and the chord just to the status.
    connect(&m_settings, &AppSettings::speechModelChanged, this, &SettingsRoot::updateStatus);
    connect(&m_settings, &AppSettings::speechModelChanged, this, &SettingsRoot::updatePaletteSources);
    connect(&m_settings, &AppSettings::customModelsChanged, this, &SettingsRoot::updatePaletteSources);
    connect(&m_settings, &AppSettings::chordChanged, this, &SettingsRoot::updateStatus);
    if (SessionController* controller = session()) {
        connect(controller, &SessionController::phaseChanged, this, &SettingsRoot::updateStatus);
        connect(controller, &SessionController::pasteReadyHintChanged, this, &SettingsRoot::updateStatus);
    }
    // No pageChanged has come for the starting page, so the first page and status are made by
    // hand.
    buildPage();
    updateStatus();
}

SettingsRoot::~SettingsRoot() = default;

// A controller given in Services wins over the installed one. It is looked up on each call and not
// kept, so the next page build or status update uses whichever is installed by then; the result
// can be null.
SessionController* SettingsRoot::session() const
{
    return m_services.session ? m_services.session : SessionController::installed();
}

// Version 1.2 with build 34 reads "1.2 (34)".
QString SettingsRoot::versionText() { return appShortVersion() + QStringLiteral(" (") + appBuildNumber() + QStringLiteral(")"); }

// Collected afresh on each call, so the palette gets the custom models as they are now.
QStringList SettingsRoot::modelTitles() const
{
    QStringList catalogue;
    for (const SpeechModelChoice& choice : SpeechModelChoice::catalogue())
        catalogue.append(choice.title);
    QStringList custom;
    for (const CustomWhisperModel& model : m_settings.customModels())
        custom.append(model.name);
    return SettingsRouter::modelTitles(catalogue, custom, m_settings.speechModel());
}

void SettingsRoot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // those do not count as appearing.
    if (!event->spontaneous())
        appear();
}

void SettingsRoot::appear()
{
    applyAppAppearance(m_settings.appearance());
    if (m_services.applyWindowLevel)
        m_services.applyWindowLevel();
    m_router->appear();
}

void SettingsRoot::buildPage()
{
    // The old page lives on until the event loop deletes it. Hidden, it takes no room beside its
    // successor in the page area's layout.
    if (m_pageView) {
        // A page may be asking for the switch from its own handler: it goes once that returns.
        m_pageView->hide();
        m_pageView->deleteLater();
    }
    const SettingsPage page = m_router->page();
    SessionController* controller = session();
    // Stays null when the page's factory is unset or returns null; the placeholder further down
    // then takes its place.
    QWidget* view = nullptr;
    switch (page) {
    case SettingsPage::home:
        if (m_factories.home) {
            HomePageActions actions;
            // The switch comes before the row: a History page built by it listens to
            // selectHistoryIDChanged through its selectedID binding, so it can hear the id set
            // afterwards.
            actions.openHistory = [router = m_router](const std::optional<QString>& id) {
                router->setPage(SettingsPage::history);
                router->setSelectHistoryID(id);
            };
            actions.openModels = [router = m_router] { router->setPage(SettingsPage::model); };
            actions.openSound = [router = m_router] { router->setPage(SettingsPage::sound); };
            view = m_factories.home(controller, m_settings, *m_permissions, m_router->sessions(), actions);
        }
        break;
    case SettingsPage::appearance:
        if (m_factories.appearance)
            view = m_factories.appearance(m_settings, controller);
        break;
    case SettingsPage::history:
        if (m_factories.history) {
            // The query, the focus request and the selected row live in the router, so they
            // outlast a page that is dropped and built again. Each binding joins a getter and a
            // setter with the signal that announces a change.
            SettingsRouter* r = m_router;
            HistoryPageBindings bindings {
                .reload = [r] { r->reloadSessions(); },
                .query = Binding<QString>(r, [r] { return r->historyQuery(); },
                    [r](const QString& q) { r->setHistoryQuery(q); }, &SettingsRouter::historyQueryChanged),
                .focusSearch = Binding<bool>(r, [r] { return r->focusHistorySearch(); },
                    [r](const bool& f) { r->setFocusHistorySearch(f); }, &SettingsRouter::focusHistorySearchChanged),
                .selectedID = Binding<std::optional<QString>>(r, [r] { return r->selectHistoryID(); },
                    [r](const std::optional<QString>& id) { r->setSelectHistoryID(id); },
                    &SettingsRouter::selectHistoryIDChanged),
            };
            view = m_factories.history(m_router->sessions(), bindings);
        }
        break;
    case SettingsPage::clipboard:
        if (m_factories.clipboard)
            view = m_factories.clipboard(m_settings);
        break;
    case SettingsPage::configuration:
        if (m_factories.configuration)
            view = m_factories.configuration(m_settings);
        break;
    case SettingsPage::sound:
        if (m_factories.sound)
            view = m_factories.sound(m_settings);
        break;
    case SettingsPage::model:
        if (m_factories.model)
            view = m_factories.model();
        break;
    case SettingsPage::performance:
        if (m_factories.performance)
            view = m_factories.performance();
        break;
    }
    // Their copies say through the router when a picture could not be read.
    if (auto* history = qobject_cast<HistoryPage*>(view))
        connect(history, &HistoryPage::sessionCopied, m_router, &SettingsRouter::setCopyProblem);
    else if (auto* home = qobject_cast<HomePage*>(view))
        connect(home, &HomePage::sessionCopied, m_router, &SettingsRouter::setCopyProblem);
    if (!view)
        view = makeSettingsPagePlaceholder(page);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Each page gets a scope of its own. The current title is handed over because
    // highlightTitleChanged may have come before this page existed.
    m_scope = new SettingsHighlightScope(view);
    m_scope->setTitle(m_router->highlightTitle());
    m_pageView = view;
    // Has to follow the assignment of m_pageView, through which updateReading finds the page.
    updateReading();
    m_pageArea->layout()->addWidget(view);
    PerfSuite::countRender(QStringLiteral("settingsRoot"));
    PerfProbe::endOnMainQueue(QStringLiteral("tab"));
}

void SettingsRoot::updateStatus()
{
    // Without a controller the text is empty, the hint is none and recording is off; the model,
    // the session count and the chord are still passed on.
    SessionController* controller = session();
    const QString statusText = controller ? controller->statusText() : QString();
    const std::optional<QString> hint = controller ? controller->pasteReadyHint() : std::nullopt;
    m_status->setCells(SettingsRouter::statusCells(statusText, hint, m_settings.speechModel(),
        m_router->sessions().size(), m_settings.chord().displayString(), m_router->showsReading()));
    m_status->setRecording(controller && controller->phase().is(SessionPhase::Kind::recording));
    PerfSuite::countRender(QStringLiteral("settingsRoot"));
}

void SettingsRoot::updateCopyProblem()
{
    const std::optional<QString>& problem = m_router->copyProblem();
    // Cleared as well when there is no problem, so no old message is left in the hidden banner.
    m_copyProblem->setMessage(problem.value_or(QString()));
    m_copyProblemRow->setVisible(problem.has_value());
}

void SettingsRoot::updatePalette()
{
    const bool shown = m_router->showPalette();
    // Arrow keys go to the palette while it is up.
    setFocusPolicy(shown ? Qt::NoFocus : Qt::StrongFocus);
    // Closing hides the palette at once but deletes it later, because the request may come from
    // the palette's own dismiss callback, which has to return first.
    if (!shown) {
        if (m_palette) {
            m_palette->hide();
            // Let go of it now: opened again before the loop deletes it, a new one is made.
            std::exchange(m_palette, nullptr)->deleteLater();
        }
        // The root takes the focus back, so the arrow keys change pages again.
        setFocus();
        return;
    }
    // A second request while the palette is up, such as Ctrl+K again, keeps the one that is there.
    if (m_palette)
        return;
    // The QPointer turns null when the router is destroyed, so a late call from the palette does
    // nothing.
    const auto dismiss = [router = QPointer<SettingsRouter>(m_router)] {
        if (router)
            router->setShowPalette(false);
    };
    if (m_factories.palette) {
        m_palette = m_factories.palette(m_router->sessions(), modelTitles(),
            [router = QPointer<SettingsRouter>(m_router)](const SettingsSearchHit& hit) {
                if (router)
                    router->openHit(hit);
            },
            dismiss);
    }
    if (!m_palette)
        m_palette = makeSettingsPalettePlaceholder(dismiss);
    // A new palette has missed earlier showsReadingChanged signals, so it gets the state here,
    // before it is shown. m_palette has to be set by now, as updateReading looks it up there.
    updateReading();
    // setParent hides a widget, so show has to come after it; placing the palette in between means
    // it first appears at its full size.
    m_palette->setParent(this);
    placePalette();
    m_palette->show();
    m_palette->raise();
    m_palette->setFocus();
    // Nothing under the backdrop takes the keyboard while the palette is up: a control there that
    // asks for the focus (a page rebuilt by a reload) hands it straight back.
    connect(qApp, &QApplication::focusChanged, m_palette, [this](QWidget*, QWidget* now) {
        // focusChanged reports for the whole application, so focus that leaves it (now is null) or
        // goes to another window is left alone, as is the palette with its children. The
        // showPalette test matters on closing: the flag is already false when the palette hides,
        // so the focus is not pulled back. Handing the focus to the palette emits the signal
        // again, and that call stops at now != m_palette. The connection ends with the palette,
        // its context object.
        if (now && m_palette && m_router->showPalette() && now->window() == window() && now != m_palette
            && !m_palette->isAncestorOf(now))
            m_palette->setFocus(Qt::OtherFocusReason);
    });
    PerfSuite::countRender(QStringLiteral("settingsRoot"));
}

void SettingsRoot::updateReading()
{
    // Can be called at any moment: the casts give null for other pages and when no palette is
    // open, and those parts are skipped.
    const bool reading = m_router->showsReading();
    if (auto* history = qobject_cast<HistoryPage*>(m_pageView.data()))
        history->setReading(reading);
    else if (auto* home = qobject_cast<HomePage*>(m_pageView.data()))
        home->setReading(reading);
    if (auto* palette = qobject_cast<SettingsCommandPalette*>(m_palette.data()))
        palette->model().setReading(reading);
}

void SettingsRoot::updatePaletteSources()
{
    // The open palette searches the window's current sessions and models.
    if (auto* palette = qobject_cast<SettingsCommandPalette*>(m_palette.data()))
        palette->model().setSources(m_router->sessions(), modelTitles());
}

void SettingsRoot::placePalette()
{
    if (!m_palette)
        return;
    // The palette is in no layout, so it is stretched over the whole root by hand, on opening and
    // on each resize. For the edge below, QRect::bottom() is the last row inside the tabs: tabs at
    // 40 with a height of 50 end at 89, and + 1 gives 90, the first free row.
    m_palette->setGeometry(rect());
    // On a short window the box stays between the tabs and the status strip instead of covering
    // them.
    if (auto* palette = qobject_cast<SettingsCommandPalette*>(m_palette.data()))
        palette->setChromeEdges(m_tabs->geometry().bottom() + 1, m_status->geometry().top());
}

void SettingsRoot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePalette();
}

void SettingsRoot::keyPressEvent(QKeyEvent* event)
{
    // Arrows no focused control took.
    if (!m_router->showPalette() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The keypad flag is masked out above because macOS sets it for arrow keys. An arrow with
        // Shift, Ctrl or Alt goes on to QWidget.
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            m_router->movePage(event->key() == Qt::Key_Left ? PageMove::left : PageMove::right);
            // Accepted whether or not the page changed, so at the first or last page the arrow
            // does not travel on to the parent.
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void SettingsRoot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is read at each paint, so a repaint after a change of scheme uses the new canvas.
    painter.fillRect(rect(), Ink::canvas.current());
}

} // namespace tolvane
