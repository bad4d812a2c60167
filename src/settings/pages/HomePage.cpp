/*
 * Builds the Home page once and then keeps it current by pushing values into its widgets. Setters,
 * signal handlers and the show event store or reread the inputs, HomeModel turns them into texts
 * and decisions, and the present methods write these out. The middle of the page has two shapes
 * chosen by m_complete: the checklist, or recent sessions beside a week chart; completing the
 * checklist swaps the first for the second and nothing here swaps back. Widths reported by the
 * scroll viewport pick the wide or compact arrangement. The services are filled in first, because
 * m_complete is read through them and decides what is built.
 */
#include "settings/pages/HomePage.h"

#include "app/AppSettings.h"
#include "app/AppNotifier.h"
#include "app/Formatters.h"
#include "design/ChromeFont.h"
#include "design/InkPaint.h"
#include "design/InkQxMark.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/QXScrollView.h"
#include "design/RetroHover.h"
#include "design/SettingsHighlight.h"
#include "diagnostics/PerfSuite.h"
#include "documents/SessionsFolder.h"
#include "input/SessionClipboard.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "session/SessionController.h"
#include "settings/ApiKeyStatus.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/HomeCells.h"
#include "settings/pages/HomeChordEditor.h"
#include "settings/pages/PermissionModel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

// A 1-pt rule along the bottom edge of whatever it is laid under.
class BottomRule : public QWidget {
public:
    explicit BottomRule(QWidget* parent = nullptr) : QWidget(parent) { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The rule takes the last pixel of the height: in a widget 40 high it covers y 39 to 40.
        // Layouts on such a widget add 1 to their bottom margin so that their content stays clear
        // of it.
        painter.fillRect(QRectF(0, height() - 1, width(), 1), Ink::rule.current());
    }
};

// A checklist item's row, lit when a search jump names its item.
class ChecklistRow : public BottomRule {
public:
    // The highlight gets its title later, from presentState, with the same text as the row's own
    // title.
    ChecklistRow() : m_highlight(new SettingsRowHighlight(this, QString()))
    {
        // The two texts hold their own colour, so repainting the row alone would leave them in the
        // old ink.
        connect(m_highlight, &SettingsRowHighlight::levelChanged, this, &ChecklistRow::recolour);
    }
    SettingsRowHighlight* highlight() const { return m_highlight; }
    // The texts that go dark while the row is lit.
    void setTexts(InkText* title, InkText* detail)
    {
        m_title = title;
        m_detail = detail;
        // Applied at once, because the texts may be handed over while the row is already lit and
        // no further level change need follow.
        recolour();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // This painter lives in its own block so that it has ended before the base class opens
            // another one; Qt allows one active painter on a widget at a time.
            QPainter painter(this);
            m_highlight->paint(painter, QRectF(rect()));
        }
        // Drawn after the highlight, or the lit background would cover the rule.
        BottomRule::paintEvent(event);
    }

private:
    void recolour()
    {
        // Both texts are null until setTexts, and a level change may arrive before that.
        if (m_title)
            m_title->setColor(m_highlight->ink(Ink::ink, Ink::litInk));
        if (m_detail)
            m_detail->setColor(m_highlight->ink(Ink::inkSecondary, Ink::litInkSecondary));
    }

    SettingsRowHighlight* m_highlight;
    InkText* m_title = nullptr;
    InkText* m_detail = nullptr;
};

// The checklist's progress bar: canvas in an ink border, the done share in lime with an ink rule
// at its end.
class ChecklistProgress : public QWidget {
public:
    explicit ChecklistProgress(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Keeps the counts and not a width: the filled width is worked out while painting, so the bar
    // follows a resize without a new call.
    void setProgress(int done, int total)
    {
        m_done = done;
        m_total = total;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF bar(0, 0, width(), 8);
        InkPaint::fill(painter, bar, 0, Ink::canvas.current());
        InkPaint::strokeInside(painter, bar, 0, Ink::lineWidth, Ink::ink.current());
        const qreal fill = HomeModel::progressWidth(bar.width(), m_done, m_total);
        if (fill > 0) {
            painter.fillRect(QRectF(0, 0, fill, 8), Ink::lime.current());
            // The end rule lies inside the fill: with a fill of 50 it covers x 49 to 50. With a
            // fill of zero neither lime nor rule is drawn.
            painter.fillRect(QRectF(fill - 1, 0, 1, 8), Ink::ink.current());
        }
    }

private:
    int m_done = 0;
    int m_total = 0;
};

// The readiness line's red dot.
class BlockerDot : public QWidget {
public:
    explicit BlockerDot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Ink::red.current());
        painter.drawEllipse(QRectF(0, 0, 7, 7));
    }
};

// The strip's small bar: dimmed ink outlined in ink.
class StripBar : public QWidget {
public:
    explicit StripBar(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(28, 3); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        InkPaint::fill(painter, QRectF(0, 0, 28, 3), 0, Ink::inkDimmed.current());
        InkPaint::strokeInside(painter, QRectF(0, 0, 28, 3), 0, Ink::lineWidth, Ink::ink.current());
    }
};

// The folder path of the FOLDER tile, as shown.
QString shownPath(const QString& path, const QString& home) { return abbreviatingHome(path, home); }

} // namespace

// --- HomePage

HomePage::HomePage(SessionController* session, AppSettings& settings, PermissionModel& permissions,
    QList<SessionSummary> sessions, HomePageActions actions, Services services, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_settings(settings)
    , m_permissions(permissions)
    , m_sessions(std::move(sessions))
    , m_actions(std::move(actions))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("homePage"));
    // From here each service left empty gets its default, so the rest of the class calls these
    // without checking. The two that get none, modelOnDisk and pasteboard, are checked where they
    // are used.
    if (!m_services.devices)
        m_services.devices = [] { return AudioInputDevice::knownInputDevices(); };
    if (!m_services.keyStatus)
        m_services.keyStatus = &ApiKeyStatus::shared();
    if (!m_services.defaults)
        m_services.defaults = &UserDefaults::standard();
    if (!m_services.now)
        m_services.now = [] { return QDateTime::currentDateTime(); };
    if (!m_services.sessionsRoot)
        m_services.sessionsRoot = [] { return SessionsFolder::root(); };
    if (!m_services.ensureSessionsRoot)
        m_services.ensureSessionsRoot = [] { return SessionsFolder::ensureRoot(); };
    if (!m_services.openFolder)
        m_services.openFolder = [](const QString& path) {
            // On a platform without a workspace the request to open a folder does nothing.
            if (const auto workspace = Platform::current().workspace)
                workspace->openFolder(path);
        };
    if (m_services.homePath.isEmpty())
        m_services.homePath = QDir::homePath();
    if (!m_services.requestMicrophone)
        m_services.requestMicrophone = [] { return Permissions::requestMicrophone(); };
    if (!m_services.relaunch)
        m_services.relaunch = [] { Permissions::relaunch(); };
    if (!m_services.openFirstMissingPane)
        m_services.openFirstMissingPane = [](const Permissions::Status& fresh) {
            Permissions::openFirstMissingPane(fresh);
        };
    // Must be known before the build methods run, since buildMiddle chooses the shape of the page
    // by it.
    m_complete = m_services.defaults->boolValue(QString::fromLatin1(HomeModel::completeKey));
    m_dayTimer = new QTimer(this);
    // One shot, because the time to the next midnight is computed anew for each wait; a fixed
    // repeat of 24 hours would slip when the clocks change.
    m_dayTimer->setSingleShot(true);
    // A coarse Qt timer may be off by 5 percent, which over a wait of 20 hours is a whole hour.
    m_dayTimer->setTimerType(Qt::PreciseTimer);
    connect(m_dayTimer, &QTimer::timeout, this, [this] {
        followTheDay();
        // A redraw arms the timer by itself, but followTheDay draws nothing when the date has not
        // changed, and without this line the timer would then stay stopped.
        armDayChange();
    });

    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::space16));
    buildSessionCard(column);
    m_block = new QVBoxLayout;
    m_block->setContentsMargins(0, 0, 0, 0);
    m_block->setSpacing(int(Ink::space12));
    m_block->addWidget(buildStrip());
    buildMiddle();
    m_block->addWidget(buildTiles());
    column->addLayout(m_block, 1);

    m_layout = new SettingsPageLayout(m_content, m_complete, false);
    // Two objects are watched: the content for layout requests, which change the height it needs,
    // and the scroll viewport for resizes, which change the room it has.
    m_content->installEventFilter(this);
    m_scroll = new QXScrollView(m_layout, true, 0);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_scroll->scrollArea()->viewport()->installEventFilter(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(inkPageBackground(m_scroll));
    setAccessibleName(QStringLiteral("Home"));

    // What redraws the page.
    if (m_session)
        connect(m_session, &SessionController::phaseChanged, this, &HomePage::presentCard);
    // The chord appears in the session button's hint as well as in the settings that presentState
    // reads, so both are redrawn.
    connect(&m_settings, &AppSettings::chordChanged, this, [this] {
        presentCard();
        presentState();
    });
    // One loop can hold these signals because they share one signature; a signal with other
    // parameters would need its own connect.
    for (auto signal : { &AppSettings::speechEngineChanged, &AppSettings::speechModelChanged,
             &AppSettings::customModelIDChanged, &AppSettings::customModelsChanged, &AppSettings::clipboardChordChanged,
             &AppSettings::inputDeviceUIDChanged })
        connect(&m_settings, signal, this, &HomePage::presentState);
    connect(&m_settings, &AppSettings::screenshotKeyChanged, this, &HomePage::presentTiles);
    connect(&m_settings, &AppSettings::annotateKeyChanged, this, &HomePage::presentTiles);
    connect(m_services.keyStatus, &ApiKeyStatus::stateChanged, this, &HomePage::presentState);
    // Clipboard history can be what completes the checklist, so a change is followed by a check as
    // well as a redraw.
    connect(&m_settings, &AppSettings::clipboardHistoryEnabledChanged, this, [this] {
        presentState();
        completeGetStartedIfDone();
    });
    // The completion check is queued here, so that the checklist is not torn down while this
    // signal is still being delivered.
    connect(&m_permissions, &PermissionModel::statusChanged, this, [this] {
        presentState();
        queueCompletionCheck();
    });
    connect(&AppNotifier::shared(), &AppNotifier::scrivoltSettingsShown, this, &HomePage::refreshDevices);
    // A hidden page reads the devices when it is shown again.
    AudioInputDevice::observeChanges(this, [this] {
        if (isVisible())
            refreshDevices();
    });

    presentCard();
    presentStrip();
    presentState();
    presentRecent();
    presentTiles();
    // Comes after the first filling and before any width has to be reported, so the cells have
    // places in the grid from the start.
    arrange();
    if (m_complete)
        markChecklistStandIns();
}

HomePage::~HomePage() = default;

// Runs at most once for a page: from the constructor when the checklist was completed earlier,
// otherwise from completeGetStartedIfDone.
void HomePage::markChecklistStandIns()
{
    // Without the checklist a jump to one of its items lands where the page still tells of it:
    // the readiness line names missing permissions and the model, the session card starts a take.
    SettingsRowHighlight::markBlock(m_captureTile, QStringLiteral("Permissions"))
        ->alsoAnswer(QStringLiteral("Speech model"));
    SettingsRowHighlight::markBlock(m_sessionRow, QStringLiteral("First take"));
}

QDateTime HomePage::now() const { return m_services.now(); }

void HomePage::buildSessionCard(QVBoxLayout* column)
{
    m_sessionRow = new BottomRule;
    m_sessionRow->setObjectName(QStringLiteral("homeSessionRow"));
    auto* row = new QHBoxLayout(m_sessionRow);
    row->setContentsMargins(0, 0, 0, int(Ink::space12 + 1));
    row->setSpacing(int(Ink::space12));
    row->addWidget(new AppLogo(36), 0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(3);
    words->addWidget(new QXWordmark(18));
    auto* status = new QHBoxLayout;
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    status->addWidget(new HomeRecordingSquare(Ink::ink), 0, Qt::AlignVCenter);
    m_statusText = new HomeLineText(QString(), InkFont::mono11(), Ink::inkSecondary, Qt::ElideRight);
    // The text's own width is ignored above a minimum of 120, so a long status is cut with an
    // ellipsis and does not widen the page.
    m_statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_statusText->setMinimumWidth(120);
    status->addWidget(m_statusText, 1);
    words->addLayout(status);
    row->addLayout(words, 1);
    row->addSpacing(int(Ink::space8));
    m_chordEditor = new HomeChordEditor(m_settings);
    SettingsRowHighlight::markBlock(m_chordEditor, QStringLiteral("Change recording shortcut"));
    row->addWidget(m_chordEditor, 0, Qt::AlignVCenter);
    m_button = new HomeSessionButton;
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // The page can be built without a session; the button then does nothing and presentCard
        // shows the idle phase.
        if (!m_session)
            return;
        // Not awaited: the toggle runs on while the page goes on.
        [](QPointer<SessionController> session) -> QCoro::Task<> {
            // The session is passed as a parameter and not captured: the lambda object is gone
            // when the statement ends, while parameters are kept in the coroutine's own frame. The
            // weak pointer covers a session that no longer exists.
            if (session)
                co_await session->toggle();
        }(m_session);
    });
    column->addWidget(m_sessionRow);
}

// Creates the four cells without placing them in the grid; arrange does that, as their places
// depend on the width.
QWidget* HomePage::buildStrip()
{
    m_strip = new QWidget;
    m_stripGrid = new QGridLayout(m_strip);
    m_stripGrid->setContentsMargins(0, 0, 0, 0);
    m_stripGrid->setSpacing(int(Ink::space12));
    for (int i = 0; i < 4; ++i) {
        auto* body = new QWidget;
        auto* line = new QHBoxLayout(body);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(int(Ink::space8));
        QFont font = chromeFont(22);
        auto* number = new HomeLineText(QString(), font, Ink::ink, Qt::ElideRight, 0.55);
        // As with the status text, the number's width does not count in the layout, so a large
        // total cannot push its column wider than the others.
        number->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        number->setMinimumWidth(20);
        line->addWidget(number, 1, Qt::AlignBottom);
        line->addWidget(new StripBar, 0, Qt::AlignBottom);
        auto* cell = new HomeBentoCell(QString(), nullptr, true, body);
        // Cells and numbers are appended together: index i means the same entry in both lists and
        // in the array presentStrip gets from HomeModel.
        m_stripCells << cell;
        m_stripNumbers << number;
    }
    return m_strip;
}

void HomePage::buildMiddle()
{
    m_middle = m_complete ? buildRecentAndWeek() : buildChecklist();
    // Index 1 is right both times this runs. At construction only the strip is in the block, so
    // the middle is appended; at completion the tiles are there too, and the new middle lands
    // between strip and tiles. Only the recent sessions stretch to take spare height.
    m_block->insertWidget(1, m_middle, m_complete ? 1 : 0);
}

// Builds four empty rows; presentState fills them, so texts and ticks come from one place at the
// first showing and at each later change.
QWidget* HomePage::buildChecklist()
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, int(Ink::space12));
    header->setSpacing(int(Ink::space12));
    m_checklistCount = new InkText(QString(), InkFont::label(), Ink::ink);
    header->addWidget(m_checklistCount, 0, Qt::AlignVCenter);
    auto* progress = new ChecklistProgress;
    m_progress = progress;
    header->addWidget(progress, 1, Qt::AlignVCenter);
    column->addLayout(header);
    for (int i = 0; i < 4; ++i) {
        auto* row = new ChecklistRow;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, int(Ink::space12), 0, int(Ink::space12 + 1));
        line->setSpacing(int(Ink::space12));
        auto* checkColumn = new QVBoxLayout;
        checkColumn->setContentsMargins(0, 1, 0, 0);
        auto* check = new InkCheck(false);
        checkColumn->addWidget(check);
        // Keeps the tick at the top, beside the title, when the detail wraps and the row grows.
        checkColumn->addStretch(1);
        line->addLayout(checkColumn);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(int(Ink::labelSpacing));
        auto* title = new InkText(QString(), InkFont::title(), Ink::ink);
        auto* detail = new InkText(QString(), InkFont::mono11(), Ink::inkSecondary, true);
        texts->addWidget(title);
        texts->addWidget(detail);
        row->setTexts(title, detail);
        line->addLayout(texts, 1);
        // Only the first row gets buttons, and presentState accordingly looks at the trail of the
        // first item alone to show or hide them.
        if (i == 0) {
            m_permissionTrail = new QWidget;
            auto* buttons = new QHBoxLayout(m_permissionTrail);
            buttons->setContentsMargins(0, 0, 0, 0);
            buttons->setSpacing(int(Ink::space8));
            // Linux has no prompt to show: the request only reads again.
            m_turnOn = new InkSecondaryButton(QStringLiteral("Check again"));
            m_reopen = new InkSecondaryButton(QStringLiteral("Reopen"));
            buttons->addWidget(m_turnOn, 0, Qt::AlignVCenter);
            buttons->addWidget(m_reopen, 0, Qt::AlignVCenter);
            line->addWidget(m_permissionTrail, 0, Qt::AlignTop);
            // The coroutine's task is dropped here; the request goes on by itself and checks
            // whether the page still exists when it resumes.
            connect(m_turnOn, &QAbstractButton::clicked, this, [this] { turnOnPermissions(); });
            connect(m_reopen, &QAbstractButton::clicked, this, [this] { m_services.relaunch(); });
        }
        column->addWidget(row);
        // The five lists are parallel: entry i of each belongs to row i. They must be filled
        // together here and emptied together when the checklist goes.
        m_itemRows << row;
        m_itemHighlights << row->highlight();
        m_itemChecks << check;
        m_itemTitles << title;
        m_itemDetails << detail;
    }
    m_checklistCard = new HomeBentoCell(QStringLiteral("GET STARTED"), nullptr, false, body);
    // Preferred, not Maximum: a detail that wraps to a second line needs the card to grow past
    // its one-line size hint.
    m_checklistCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return m_checklistCard;
}

// Creates m_sectionBox and m_recentList. Both are null while the checklist is shown, and other
// methods test them to learn whether this section exists.
QWidget* HomePage::buildRecentAndWeek()
{
    auto* section = new QWidget;
    m_sectionBox = new QBoxLayout(QBoxLayout::LeftToRight, section);
    m_sectionBox->setContentsMargins(0, 0, 0, 0);
    m_sectionBox->setSpacing(int(Ink::space12));

    auto* all = new HomePlainButton;
    auto* allText = new HomeLineText(QStringLiteral("All in History →"), InkFont::mono11(), Ink::inkSecondary, Qt::ElideNone);
    auto* allRow = new QHBoxLayout(all);
    allRow->setContentsMargins(0, 0, 0, 0);
    allRow->addWidget(allText);
    // Without this the text, which covers the whole button, would be the widget under the pointer
    // and the one to get the mouse events.
    allText->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* allHover = RetroHover::attach(all, { .shape = HoverShape::rectangle(), .tint = std::nullopt,
                                                 .lift = RetroLift::none, .cursor = true, .enabled = true });
    connect(allHover, &RetroHover::changed, allText, [allText, allHover] {
        allText->setColor(allHover->hoverActive() ? Ink::ink : Ink::inkSecondary);
    });
    connect(all, &QAbstractButton::clicked, this, [this] {
        // No id is passed, in contrast to a click on a recent row, which opens the history at that
        // session.
        if (m_actions.openHistory)
            m_actions.openHistory(std::nullopt);
    });
    // The text never changes, so its size can be fixed once; the clickable area is then exactly
    // the text.
    all->setFixedSize(allText->sizeHint());
    m_recentList = new HomeRecentList;
    m_recentList->setWide(isWide());
    m_recentCard = new HomeBentoCell(QStringLiteral("RECENT"), all, false, m_recentList);
    m_sectionBox->addWidget(m_recentCard, 1);

    m_weekTotal = new InkText(QString(), InkFont::mono11(), Ink::inkSecondary);
    m_weekChart = new HomeWeekChart;
    m_weekCard = new HomeBentoCell(QStringLiteral("THIS WEEK"), m_weekTotal, false, m_weekChart);
    m_weekCard->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_sectionBox->addWidget(m_weekCard);
    section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return section;
}

QWidget* HomePage::buildTiles()
{
    auto* tiles = new QWidget;
    m_tilesBox = new QBoxLayout(QBoxLayout::LeftToRight, tiles);
    m_tilesBox->setContentsMargins(0, 0, 0, 0);
    m_tilesBox->setSpacing(int(Ink::space12));

    auto* capture = new QWidget;
    auto* captureColumn = new QVBoxLayout(capture);
    captureColumn->setContentsMargins(0, 0, 0, 0);
    captureColumn->setSpacing(3);
    m_talkHint = new HomeLineText(QString(), InkFont::title(), Ink::ink, Qt::ElideRight);
    m_talkHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    captureColumn->addWidget(m_talkHint);
    // This row and m_readyStatus below share one place in the tile: presentState shows one of them
    // and hides the other.
    m_blockerRow = new QWidget;
    auto* blocker = new QHBoxLayout(m_blockerRow);
    blocker->setContentsMargins(0, 0, 0, 0);
    blocker->setSpacing(int(Ink::space8));
    blocker->addWidget(new BlockerDot, 0, Qt::AlignVCenter);
    m_blockerMessage = new InkText(QString(), InkFont::mono11(), Ink::ink, true);
    blocker->addWidget(m_blockerMessage, 1, Qt::AlignVCenter);
    blocker->addSpacing(int(Ink::space4));
    m_blockerButton = new InkSecondaryButton(QStringLiteral("Fix"));
    blocker->addWidget(m_blockerButton, 0, Qt::AlignVCenter);
    // One button serves every kind of blocker. The action is looked up at the moment of the click,
    // so presentState can change the blocker without reconnecting anything.
    connect(m_blockerButton, &QAbstractButton::clicked, this, [this] {
        if (!m_blockerAction)
            return;
        switch (*m_blockerAction) {
        case HomeModel::BlockerAction::fixPermissions:
            fixPermissions();
            break;
        case HomeModel::BlockerAction::openModels:
            if (m_actions.openModels)
                m_actions.openModels();
            break;
        case HomeModel::BlockerAction::openSound:
            if (m_actions.openSound)
                m_actions.openSound();
            break;
        }
    });
    captureColumn->addWidget(m_blockerRow);
    m_readyStatus = new HomeLineText(QString(), InkFont::mono11(), Ink::inkTertiary, Qt::ElideRight);
    m_readyStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    captureColumn->addWidget(m_readyStatus);
    m_captureTile = new HomeStripCell(QStringLiteral("CAPTURE"), new HomeGlyphSquare(QStringLiteral("viewfinder")),
        nullptr, capture);

    auto* folder = new QWidget;
    auto* folderColumn = new QVBoxLayout(folder);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(3);
    folderColumn->addWidget(new InkText(QStringLiteral("Sessions folder"), InkFont::title(), Ink::ink));
    // Cut in the middle, so that both the start of the path and the folder's own name stay
    // readable.
    m_folderPath = new HomeLineText(QString(), InkFont::mono11(), Ink::inkSecondary, Qt::ElideMiddle);
    m_folderPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    folderColumn->addWidget(m_folderPath);
    m_show = new InkSecondaryButton(QStringLiteral("Show"));
    connect(m_show, &QAbstractButton::clicked, this, &HomePage::showSessionsFolder);
    m_folderTile = new HomeStripCell(QStringLiteral("FOLDER"), new HomeGlyphSquare(QStringLiteral("folder.fill")),
        m_show, folder);
    m_tilesBox->addWidget(m_captureTile, 1);
    m_tilesBox->addWidget(m_folderTile, 1);
    return tiles;
}

HomeModel::State HomePage::state() const
{
    // Begins with what the settings hold and adds what they do not know. The result is a snapshot
    // taken anew for each use, so no caller works with an older one.
    HomeModel::State s = HomeModel::stateFrom(m_settings);
    s.permissions = m_permissions.status();
    // Without this service the model counts as not on disk.
    s.modelOnDisk = m_services.modelOnDisk && m_services.modelOnDisk();
    s.hasKey = m_services.keyStatus->hasKey();
    s.keyLocked = m_services.keyStatus->isLocked();
    s.sessionCount = m_sessions.size();
    // The list from the last refreshDevices; building a state does not ask the system for devices.
    s.devices = m_devices;
    return s;
}

void HomePage::presentCard()
{
    const SessionPhase phase = m_session ? m_session->phase() : SessionPhase::idle();
    const HomeModel::SessionCard card = HomeModel::sessionCard(phase);
    m_statusText->setText(card.status);
    m_button->present(card, HomeModel::buttonHint(m_settings.chord()));
}

// Redraws what depends on the combined state: the checklist while it is there, and the readiness
// line in either shape. It changes no stored setting and does not complete the checklist; callers
// whose change may finish it ask for that separately.
void HomePage::presentState()
{
    const HomeModel::State s = state();
    if (!m_complete && m_checklistCard) {
        const QList<HomeModel::ChecklistItem> items = HomeModel::checklistItems(s);
        const int done = HomeModel::doneCount(items);
        m_checklistCount->setText(HomeModel::progressText(done, int(items.size())));
        static_cast<ChecklistProgress*>(m_progress)->setProgress(done, int(items.size()));
        // Bounded by both lists, so a different number of items leaves rows untouched or items
        // undrawn and never reads past an end.
        for (int i = 0; i < items.size() && i < m_itemRows.size(); ++i) {
            m_itemChecks[i]->setDone(items[i].done);
            m_itemTitles[i]->setText(items[i].title);
            // A search jump finds the row by this title, so it has to change together with the
            // visible one.
            m_itemHighlights[i]->setTitle(items[i].title);
            m_itemDetails[i]->setText(items[i].detail);
        }
        // With an empty list, value(0) gives a default item where items[0] would be out of range.
        const bool trail = items.value(0).trail == HomeModel::Trail::permissionButtons;
        // A focused button going away would hand the focus on and scroll the page to it.
        if (!trail && QApplication::focusWidget() && m_permissionTrail->isAncestorOf(QApplication::focusWidget()))
            QApplication::focusWidget()->clearFocus();
        m_permissionTrail->setVisible(trail);
    }
    const std::optional<HomeModel::Blocker> blocker = HomeModel::readinessBlocker(s);
    m_blockerRow->setVisible(bool(blocker));
    m_readyStatus->setVisible(!blocker);
    if (blocker) {
        m_blockerMessage->setText(blocker->message);
        m_blockerButton->setText(blocker->actionLabel);
        // The new label may be longer or shorter than the last one, so the layout is told to
        // measure the button again.
        m_blockerButton->updateGeometry();
        m_blockerAction = blocker->action;
        m_blockerRow->setAccessibleName(blocker->message);
    } else {
        // Clearing the action makes a click do nothing once no blocker is left.
        m_blockerAction.reset();
        m_readyStatus->setText(HomeModel::readinessStatus(s));
    }
    PerfSuite::countRender(QStringLiteral("homePage"));
}

void HomePage::presentStrip()
{
    const std::array<HomeModel::StripEntry, 4> entries = HomeModel::stripEntries(SessionLibrary::totals(m_sessions));
    const QLocale locale;
    for (int i = 0; i < 4; ++i) {
        const HomeModel::StripEntry& entry = entries[std::size_t(i)];
        m_stripCells[i]->titleText()->setText(HomeModel::stripTitle(entry, m_reading));
        // The visible number is grouped as the locale writes it, while the accessible name below
        // uses plain digits: 1200 is drawn as 1,200 in US English but named 1200.
        m_stripNumbers[i]->setText(locale.toString(entry.number));
        m_stripCells[i]->setAccessibleName(QString::number(entry.number) + u' ' + entry.label
            + (m_reading ? QStringLiteral(" so far") : QString()));
    }
}

void HomePage::presentRecent()
{
    // While the checklist is shown there is nothing to fill; completeGetStartedIfDone calls this
    // again once the section is built.
    if (!m_complete || !m_recentCard)
        return;
    // The day is read anew: today's column and the rows' day labels follow it.
    const QDateTime current = now();
    // Remembers which day the rows and the chart were drawn for; followTheDay compares against it.
    m_shownDay = current.date();
    const HomeModel::Week week = HomeModel::week(m_sessions, current, QTimeZone::systemTimeZone());
    m_weekChart->setWeek(week, current.date());
    m_weekTotal->setText(QLocale().toString(week.total) + (m_reading ? QStringLiteral(" words so far") : QStringLiteral(" words")));
    QList<HomeRecentRow*> rows;
    for (int i = 0; i < m_sessions.size() && i < HomeModel::recentLimit; ++i) {
        auto* row = new HomeRecentRow(m_sessions[i], current, m_recentList);
        // The rows are new objects on each call, so the hover is carried over by session id;
        // otherwise the row under the pointer would lose it at each redraw. With nothing hovered
        // the comparison is false for each id.
        row->setHovered(m_hovered == m_sessions[i].id);
        connect(row, &HomeRecentRow::hoverChanged, this, &HomePage::setHoveredRecent);
        connect(row, &HomeRecentRow::openRequested, this, [this](const QString& id) {
            if (m_actions.openHistory)
                m_actions.openHistory(id);
        });
        connect(row, &HomeRecentRow::copyRequested, this, &HomePage::copyRecent);
        rows << row;
    }
    m_recentList->setRows(rows, m_reading);
    // As this is reached only with the recent section in place, the day timer does not run while
    // the checklist is shown.
    armDayChange();
}

void HomePage::followTheDay()
{
    // Cheap to call at any moment: rows are rebuilt only if the date differs from the one last
    // drawn.
    if (m_complete && m_recentCard && now().date() != m_shownDay)
        presentRecent();
}

void HomePage::armDayChange()
{
    // Just past the next midnight; a timer late after the machine slept is caught up when the
    // page next appears.
    const QDateTime current = now();
    // Uses the time zone of the current time, so a day that is 23 or 25 hours long is measured at
    // its true length.
    const QDateTime midnight(current.date().addDays(1), QTime(0, 0), current.timeZone());
    // At 23:59:58 the wait is 2000 + 50 ms, which ends 50 ms into the new day. Just after midnight
    // on a 25-hour day the upper bound cuts it to 24 hours; the timer then fires at 23:00, finds
    // the same date and is armed again. The bound also keeps the value within an int.
    const qint64 wait = std::clamp<qint64>(current.msecsTo(midnight) + 50, 50, 24 * 3600 * 1000);
    m_dayTimer->start(int(wait));
}

QList<HomeRecentRow*> HomePage::recentRows() const
{
    return m_recentList ? m_recentList->shownRows() : QList<HomeRecentRow*>();
}

void HomePage::presentTiles()
{
    m_talkHint->setText(HomeModel::talkHint(m_settings.screenshotKey()));
    m_captureTile->setToolTip(HomeModel::captureTooltip(m_settings.screenshotKey(), m_settings.annotateKey()));
    // The root is asked for on each call. No signal here reports a moved folder, so appear calls
    // this method whenever the page is shown.
    m_folderPath->setText(shownPath(m_services.sessionsRoot(), m_services.homePath));
}

// Asks for the row's own hidden flag: isVisible would also be false whenever the page itself is
// not on screen.
bool HomePage::showsBlocker() const { return !m_blockerRow->isHidden(); }

QString HomePage::folderPathText() const { return m_folderPath->text(); }

// Moves the existing widgets between the wide and the compact arrangement without rebuilding them.
// It can run repeatedly, so each branch must undo what the other has set.
void HomePage::arrange()
{
    const bool wide = isWide();
    // The strip: one row of four, or two rows of two.
    for (int i = 0; i < 4; ++i)
        m_stripGrid->removeWidget(m_stripCells[i]);
    // In the compact grid cell 2 goes to row 1, column 0 and cell 3 to row 1, column 1.
    for (int i = 0; i < 4; ++i) {
        if (wide)
            m_stripGrid->addWidget(m_stripCells[i], 0, i);
        else
            m_stripGrid->addWidget(m_stripCells[i], i / 2, i % 2);
    }
    // Stretch belongs to the grid and stays when the cells leave a column. Columns 2 and 3 must go
    // back to 0 in the compact grid, or they would keep half the width while empty.
    for (int c = 0; c < 4; ++c)
        m_stripGrid->setColumnStretch(c, wide || c < 2 ? 1 : 0);
    m_tilesBox->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (m_sectionBox) {
        m_sectionBox->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        if (wide) {
            m_weekCard->setFixedWidth(int(HomeModel::weekCardWidth));
        } else {
            // A fixed width is a minimum and a maximum at once, so both limits have to be lifted
            // before the card can fill the row.
            m_weekCard->setMinimumWidth(0);
            m_weekCard->setMaximumWidth(QWIDGETSIZE_MAX);
            m_weekCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        }
        if (wide)
            m_weekCard->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        m_recentList->setWide(wide);
        // Stacked sections need more height than sections side by side, so the fixed height is
        // worked out again.
        fitHeight();
    }
    PerfSuite::countRender(QStringLiteral("homePage"));
}

void HomePage::fitHeight()
{
    // With the checklist the page takes its natural height, and any limits on it are lifted.
    if (!m_complete) {
        m_layout->setMinimumHeight(0);
        m_layout->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    const int visible = m_scroll->scrollArea()->viewport()->height();
    // Never below what the stacked sections need, or a compact page would squeeze them.
    const int height = std::max(int(std::ceil(HomeModel::completeContentHeight(visible))),
        m_layout->minimumSizeHint().height());
    // If the model asks for 610.2 and the sections need 600, the height becomes 611; if they need
    // 700, it becomes 700. Setting the same height again changes nothing, so the layout requests
    // that lead here through eventFilter come to rest.
    m_layout->setFixedHeight(height);
}

void HomePage::reportContentWidth(double width)
{
    const std::optional<double> next = HomeModel::measuredWidth(m_contentWidth, width);
    // No value means the measured width is not to be taken over, and the page stays as it is.
    if (!next)
        return;
    const bool wasWide = isWide();
    m_contentWidth = *next;
    // Rearranges only when the width crosses between wide and compact; other resizes are left to
    // the layouts.
    if (wasWide != isWide())
        arrange();
}

bool HomePage::eventFilter(QObject* watched, QEvent* event)
{
    // The sections measured anew (a new arrangement, new rows): the fixed height follows.
    if (watched == m_content && event->type() == QEvent::LayoutRequest && m_complete)
        fitHeight();
    if (event->type() == QEvent::Resize) {
        if (watched == m_scroll->scrollArea()->viewport()) {
            // The width comes first: it may switch the arrangement, and with it the height that
            // fitHeight has to allow for.
            reportContentWidth(m_scroll->scrollArea()->viewport()->width());
            fitHeight();
        }
    }
    // The events are only observed here, and the watched widgets still handle them.
    return QWidget::eventFilter(watched, event);
}

void HomePage::setSessions(QList<SessionSummary> sessions)
{
    // Compared before the move below replaces the old list.
    const bool countChanged = sessions.size() != m_sessions.size();
    m_sessions = std::move(sessions);
    presentStrip();
    presentState();
    presentRecent();
    // The state used by the checklist holds only the number of sessions, so a list of the same
    // length cannot complete an item.
    if (countChanged)
        completeGetStartedIfDone();
}

void HomePage::setReading(bool reading)
{
    // An unchanged value would otherwise rebuild the recent rows for nothing.
    if (m_reading == reading)
        return;
    m_reading = reading;
    presentStrip();
    presentRecent();
}

// Swaps the checklist for the recent sessions once all its items are done. It may be called after
// any change: it returns at once if the swap has happened or an item is still open.
void HomePage::completeGetStartedIfDone()
{
    if (m_complete)
        return;
    if (!HomeModel::allDone(checklistItems()))
        return;
    m_services.defaults->set(QString::fromLatin1(HomeModel::completeKey), true);
    // Set before buildMiddle and the present methods below, which all choose by it.
    m_complete = true;
    // The checklist gives way to the recent sessions and the week, for good.
    QWidget* old = m_middle;
    m_block->removeWidget(old);
    old->hide();
    // Deleted later and not here, as this may run inside a call that came from one of these
    // widgets. Hiding it first takes it off the screen at once.
    old->deleteLater();
    // These point to children of the old middle and would dangle once it is deleted.
    m_checklistCard = nullptr;
    m_itemRows.clear();
    m_itemHighlights.clear();
    m_itemChecks.clear();
    m_itemTitles.clear();
    m_itemDetails.clear();
    m_turnOn = nullptr;
    m_reopen = nullptr;
    buildMiddle();
    // The page now fills the visible height.
    auto* layout = new SettingsPageLayout(m_content, true, false);
    auto* area = qobject_cast<QScrollArea*>(m_scroll->scrollArea());
    // replaceWidget hands back the layout item of the replaced widget, which the caller owns.
    // Deleting that item leaves the widget alone, so m_layout is disposed of separately.
    delete area->widget()->layout()->replaceWidget(m_layout, layout);
    m_layout->hide();
    m_layout->deleteLater();
    m_layout = layout;
    // Qt hides a widget when its parent changes, so the content has to be shown again explicitly.
    m_content->show();
    m_layout->show();
    // The new section is filled first and then arranged, so that the height is measured with its
    // rows in place.
    presentRecent();
    arrange();
    fitHeight();
    markChecklistStandIns();
}

void HomePage::queueCompletionCheck()
{
    // Several status changes in one pass of the event loop lead to a single check.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check, so that a change arriving during it can queue another one.
        m_checkQueued = false;
        completeGetStartedIfDone();
    });
}

void HomePage::setHoveredRecent(bool inside, const QString& id)
{
    const std::optional<QString> next = HomeModel::hoveredAfter(m_hovered, inside, id);
    if (next == m_hovered)
        return;
    m_hovered = next;
    if (!m_recentList)
        return;
    // Sets every row and not just the one named, so the row hovered before loses its mark in the
    // same pass.
    for (HomeRecentRow* row : m_recentList->rows())
        row->setHovered(m_hovered == row->summary().id);
}

void HomePage::showSessionsFolder()
{
    QString root;
    try {
        root = m_services.ensureSessionsRoot();
    } catch (...) {
        return; // nothing to show
    }
    m_services.openFolder(root);
}

// The summary is taken by value: the coroutine outlives the click, and the row it came from may be
// replaced while the copy runs.
QCoro::Task<> HomePage::copyRecent(SessionSummary summary)
{
    std::shared_ptr<Pasteboard> board = m_services.pasteboard ? m_services.pasteboard : Platform::current().pasteboard;
    // With neither a service nor a platform pasteboard the request ends silently, without a
    // signal.
    if (!board)
        co_return;
    QPointer<HomePage> self(this);
    QCoro::Task<SessionClipboard::StoredCopy> copying
        = SessionClipboard::copyStoredSession(summary.url, summary.transcript, std::move(board));
    const SessionClipboard::StoredCopy copied = co_await std::move(copying);
    // The page may be gone by now, so it is reached through the weak pointer. A copy that was
    // overtaken reports nothing.
    if (self && !copied.overtaken)
        Q_EMIT self->sessionCopied(copied.problem);
}

QCoro::Task<> HomePage::turnOnPermissions()
{
    QPointer<HomePage> self(this);
    // Copied into the coroutine's frame, because m_services goes with the page and the function
    // has to last until its request has finished.
    const auto request = m_services.requestMicrophone;
    co_await request();
    if (!self)
        co_return;
    // The status is read after the request has finished, so the pane is chosen by its result and
    // not by what the model last held.
    self->m_services.openFirstMissingPane(Permissions::currentStatus());
    self->m_permissions.refresh();
}

void HomePage::fixPermissions()
{
    m_services.openFirstMissingPane(Permissions::currentStatus());
    // Refreshing the model emits statusChanged if something differs, and that redraws the page and
    // queues the completion check.
    m_permissions.refresh();
}

void HomePage::refreshDevices()
{
    // The list is kept, so the frequent calls of presentState do not each enumerate the devices.
    m_devices = m_services.devices();
    presentState();
}

void HomePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns; only a showing by the program itself counts as appearing.
    if (event->spontaneous())
        return;
    appear();
}

// Brings everything up to date that may have changed while the page was hidden. The part before
// the first await runs within the show event, so devices, folder path and day are right from the
// start; the key status follows when it is known.
QCoro::Task<> HomePage::appear()
{
    QPointer<HomePage> self(this);
    ApiKeyStatus* keys = m_services.keyStatus;
    refreshDevices();
    presentTiles();
    followTheDay();
    m_permissions.refresh();
    QCoro::Task<> asked = keys->refresh();
    co_await std::move(asked);
    // A key found by the refresh can finish the checklist, and the key status signal only redraws,
    // so the check is made here.
    if (self)
        self->completeGetStartedIfDone();
}

} // namespace tolvane
