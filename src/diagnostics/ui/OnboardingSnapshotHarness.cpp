/*
 * Walks the onboarding window through a fixed list of steps, reporting layout measurements as text
 * lines and saving pictures along the way. The entry point starts a detached coroutine that hands
 * control back to the event loop at each wait, so the window can lay out and animate between
 * actions. After a wait the coroutine first checks whether the waits were stopped and then whether
 * the window still exists, since either can change while the event loop runs. Its normal end, and
 * the loss of the window, both quit the application.
 */
#include "diagnostics/ui/OnboardingSnapshotHarness.h"

#include "diagnostics/SnapshotReport.h"
#include "diagnostics/ui/SnapshotPicture.h"
#include "menubar/OnboardingPresenter.h"
#include "platform/UserDefaults.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <coroutine>
#include <optional>
#include <utility>

namespace tolvane {

namespace {

// Indexed by raw step value, so the order must match the steps and the list must cover the highest
// value in the tour, 8.
const char* const stepNames[] = { "welcome", "permissions", "shortcut", "clipboard", "appearance", "language", "model",
    "practice", "ready" };

void writeLine(const QString& text) { SnapshotReport::writeLine(QStringLiteral("qxonb ") + text); }

// The height of what a scroll area scrolls: its content widget's, or for an item view what its
// bar spans; none for a QScrollArea without content.
std::optional<int> documentHeight(QAbstractScrollArea* area)
{
    if (auto* scroll = qobject_cast<QScrollArea*>(area)) {
        if (!scroll->widget())
            return std::nullopt;
        return scroll->widget()->height();
    }
    // A bar running from 0 to 700 with a page step of 300 spans a document of 1000.
    const QScrollBar* bar = area->verticalScrollBar();
    return bar->maximum() - bar->minimum() + bar->pageStep();
}

QString sizeText(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

void writeFitLine(QWidget* window, int to)
{
    QAbstractScrollArea* area = OnboardingSnapshotHarness::mainScrollView(window);
    const std::optional<int> height = area ? documentHeight(area) : std::nullopt;
    if (!height)
        return;
    const int doc = *height;
    const int viewport = area->viewport()->height();
    const int originY = area->verticalScrollBar()->value();
    // Qt's scroll areas have no content inset: the page starts at the viewport's top.
    constexpr int insetTop = 0;
    // Both heights are whole numbers, so the half point never hides a missing row: a viewport of
    // 600 fits a document of 600, but 600.5 is less than 601 and that one scrolls.
    const bool fits = viewport + 0.5 >= doc;
    writeLine(QStringLiteral("fit %1 doc=%2 viewport=%3 originY=%4 insetTop=%5 %6 window=%7")
                  .arg(to)
                  .arg(doc)
                  .arg(viewport)
                  .arg(originY)
                  .arg(insetTop)
                  .arg(fits ? QStringLiteral("FITS") : QStringLiteral("SCROLLS"), sizeText(window->geometry().size())));
}

void quitApplication()
{
    if (QCoreApplication::instance())
        QCoreApplication::quit();
}

// The tour's waits. The tour runs detached: when the application object goes while it waits
// (the app closed under the tour, or a test ending), the wait ends with stopped() so the tour
// returns and frees its frame and timer instead of leaving them behind.
class TourWaits : public QObject {
public:
    explicit TourWaits(QObject* parent)
        : QObject(parent)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { resume(); });
    }
    ~TourWaits() override
    {
        // The flag is set before resuming so that the tour sees stopped() as soon as it wakes. The
        // members are still alive here, because they are destroyed only after this body ends.
        m_stopped = true;
        resume();
    }
    bool stopped() const { return m_stopped; }

    struct Wait {
        TourWaits& waits;
        int ms;
        // Once stopped, a wait no longer suspends, as no timer would be left to wake the tour.
        bool await_ready() const noexcept { return waits.m_stopped; }
        void await_suspend(std::coroutine_handle<> tour)
        {
            // One handle is kept, so only one coroutine at a time may wait on this object.
            waits.m_waiting = tour;
            waits.m_timer.start(ms);
        }
        void await_resume() const noexcept { }
    };
    // Negative times become 0, and fractions of a millisecond are cut off.
    Wait wait(double ms) { return Wait { *this, int(std::max(ms, 0.0)) }; }

private:
    void resume()
    {
        // The handle is cleared before the tour resumes, because the tour may reach its next wait
        // inside this call and store a new handle. Clearing it afterwards would erase that one and
        // the tour would never wake.
        if (auto tour = std::exchange(m_waiting, {}))
            tour.resume();
    }
    QTimer m_timer;
    std::coroutine_handle<> m_waiting;
    bool m_stopped = false;
};

// The tour: the step changes with their timelines, then each step's fit line and picture.
QCoro::Task<> runTour(std::function<void(int)> goToStep, QString folder, TourWaits* waits)
{
    co_await waits->wait(1500);
    if (waits->stopped())
        co_return;
    // Held through a QPointer, which turns null if the window is destroyed during one of the
    // waits.
    QPointer<QWidget> window = OnboardingPresenter::shared().peekWindow();
    if (!window) {
        writeLine(QStringLiteral("no window"));
        quitApplication();
        co_return;
    }
    const QSize minimum = window->minimumSize();
    writeLine(QStringLiteral("window=%1 content=%2 min=(%3, %4)")
                  .arg(sizeText(window->geometry().size()), sizeText(window->rect().size()),
                      SnapshotReport::number(minimum.width()), SnapshotReport::number(minimum.height())));

    // The tour comes back to steps 6, 5 and 4 at its end; this set keeps them from being pictured
    // twice, while their fit lines are written again.
    QSet<int> rendered;
    // The tour also begins with step 0, so the first change reported is 0->0.
    int from = 0;
    for (std::size_t position = 0; position < OnboardingSnapshotHarness::tour.size(); ++position) {
        const int to = OnboardingSnapshotHarness::tour[position];
        goToStep(to);
        QStringList samples;
        int previous = 0;
        for (const int t : OnboardingSnapshotHarness::sampleTimes) {
            // Sample times count from the step change, so each wait is only the difference: 16,
            // then 17, then 33. The sample at 0 is taken straight after goToStep, without a wait.
            if (t - previous > 0)
                co_await waits->wait(t - previous);
            if (waits->stopped())
                co_return;
            previous = t;
            // This leaves only the sampling loop; the check after it reports the loss and ends the
            // tour.
            if (!window)
                break;
            const LayoutProbe probe = OnboardingSnapshotHarness::probeLayout(window);
            samples << QStringLiteral("%1:%2/%3").arg(t).arg(probe.edge).arg(probe.content);
            // The change from step 0 to 1 occurs once in the tour, so the halfway picture is
            // written once.
            if (t == 100 && from == 0 && to == 1)
                OnboardingSnapshotHarness::renderPNG(window, folder + QStringLiteral("/transition-mid.png"));
        }
        if (!window) {
            // Closed under the tour: nothing left to picture.
            writeLine(QStringLiteral("no window"));
            quitApplication();
            co_return;
        }
        writeLine(QStringLiteral("%1->%2 ").arg(from).arg(to) + samples.join(u' '));

        // Added to the last sample at 500, this puts the fit line and the picture about 800 ms
        // after the step change.
        co_await waits->wait(300);
        if (waits->stopped())
            co_return;
        if (!window) {
            writeLine(QStringLiteral("no window"));
            quitApplication();
            co_return;
        }
        writeFitLine(window, to);
        if (!rendered.contains(to)) {
            rendered.insert(to);
            // File numbers start at 1: raw step 2 gives "3-shortcut.png".
            OnboardingSnapshotHarness::renderPNG(
                window, folder + QStringLiteral("/%1-%2.png").arg(to + 1).arg(QLatin1String(stepNames[to])));
        }
        from = to;
    }
    writeLine(QStringLiteral("done"));
    quitApplication();
}

} // namespace

void OnboardingSnapshotHarness::runIfRequested(const std::function<void(int step)>& goToStep)
{
    const auto folder = UserDefaults::standard().typedString(QStringLiteral("QXOnboardingSnapshotDir"));
    if (!folder)
        return;
    // Looked at only after the folder is known, so a call made without the key does not use up the
    // one run.
    static bool started = false;
    if (started)
        return;
    started = true;
    QDir().mkpath(*folder);
    // The application object owns the waits, and deleting it is what ends a tour still waiting.
    // The task runs at once up to its first wait and is then dropped without being awaited; it
    // holds its own copies of the callback and the folder, so the caller's may go.
    runTour(goToStep, *folder, new TourWaits(QCoreApplication::instance()));
}

// The qualified name is needed: inside this namespace the plain one would find only the overload
// taking a widget.
LayoutProbe OnboardingSnapshotHarness::probeLayout(QWidget* view) { return tolvane::probeLayout(grabPicture(view)); }

void OnboardingSnapshotHarness::renderPNG(QWidget* view, const QString& path)
{
    if (!view)
        return;
    // Our window is drawn with its title strip; a window manager's frame is not ours to draw.
    QWidget* drawn = view->parentWidget() ? view->parentWidget() : view;
    const QImage picture = grabPicture(drawn);
    if (picture.isNull())
        return;
    if (writePicture(picture, path))
        writeLine(QStringLiteral("wrote ") + path);
    else
        writeLine(QStringLiteral("write failed ") + path);
}

QAbstractScrollArea* OnboardingSnapshotHarness::mainScrollView(QWidget* root)
{
    QAbstractScrollArea* best = nullptr;
    int bestHeight = 0;
    // A null root is skipped when taken from the stack, so the answer is then null.
    QList<QWidget*> stack { root };
    while (!stack.isEmpty()) {
        QWidget* widget = stack.takeLast();
        if (!widget)
            continue;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
            const std::optional<int> document = documentHeight(area);
            // The first area with a document is taken whatever its own height; later ones must be
            // strictly taller. Of heights 300, 500 and 500, in the order met, the second wins.
            if (document && *document > 0 && (!best || area->height() > bestHeight)) {
                best = area;
                bestHeight = area->height();
            }
        }
        // Children of a scroll area are walked too, so a nested area can win if it is taller.
        stack.append(widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    }
    return best;
}

} // namespace tolvane
