/*
 * Takes the clipboard history panel and its preview through a chain of timed stages, first in the
 * light appearance and then in the dark, saving pictures and writing state lines. Each stage acts,
 * then schedules its successor or passes it to the preview loop, which calls it when no targets
 * are left. The scheduled callbacks share ownership of the run, so it lives exactly as long as
 * something is still pending. A missing window or panel does not break the chain: the stage writes
 * less and the next one still follows.
 */
#include "diagnostics/ui/PanelSnapshotStages.h"

#include "app/AppSettings.h"
#include "app/MainThread.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/panel/ClipboardHistoryPanelController.h"
#include "clipboard/panel/ClipboardPreviewPanelController.h"
#include "design/AppAppearance.h"
#include "diagnostics/PanelSnapshotHarness.h"
#include "diagnostics/SnapshotReport.h"
#include "diagnostics/ui/SnapshotPicture.h"
#include "overlay/ChromePanel.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <memory>

namespace tolvane {

namespace {

using PanelSnapshotHarness::writeLine;

// Pre-order over the widget tree; stops at the first widget the test accepts.
template <typename Test>
QWidget* firstInPreOrder(QWidget* root, const Test& test)
{
    if (!root)
        return nullptr;
    // The root itself is tested first, so a search that starts at a matching widget returns that
    // widget.
    if (test(root))
        return root;
    for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (QWidget* found = firstInPreOrder(child, test))
            return found;
    }
    return nullptr;
}

// A scroll area over a content widget needs one; an item view is its own document.
bool hasDocument(const QAbstractScrollArea* area)
{
    if (const auto* scroll = qobject_cast<const QScrollArea*>(area))
        return scroll->widget() != nullptr;
    return true;
}

QWidget* contentOf(QWidget* window)
{
    // Other windows are their own content, so callers may pass either kind.
    if (auto* chrome = qobject_cast<ChromePanel*>(window))
        return chrome->content();
    return window;
}

bool shown(const QWidget* window) { return window && window->isVisible(); }

// One run: each stage schedules the next, and the scheduled step holds the run alive.
class Run : public std::enable_shared_from_this<Run> {
public:
    Run(QString folder, PanelSnapshotStages::Parts parts) : m_folder(std::move(folder)), m_parts(std::move(parts)) { }

    void stageA()
    {
        // Set before the panel is shown, so that it opens in the light appearance.
        applyAppAppearance(AppAppearance::light);
        if (auto* panel = m_parts.panel.data())
            panel->show();
        const QPointF mouse = QCursor::pos();
        const QRectF frame = panelFrame();
        // Stays empty when the pointer is on no screen; the placement line is written all the
        // same.
        QRectF visible;
        if (const QScreen* screen = QGuiApplication::screenAt(mouse.toPoint()))
            visible = screen->availableGeometry();
        writeLine(QStringLiteral("placement mouse=") + SnapshotReport::number(mouse.x()) + u','
            + SnapshotReport::number(mouse.y()) + QStringLiteral(" frame=") + SnapshotReport::rect(frame)
            + QStringLiteral(" visible=") + SnapshotReport::rect(visible) + QStringLiteral(" inside=")
            + boolText(SnapshotReport::contains(frame, mouse)));
        logState(QStringLiteral("open"));
        after(settleMs(), &Run::stageB);
    }

    void stageB()
    {
        // Both pictures come before the scroll, as the first is meant to show the list where it
        // opened.
        PanelSnapshotStages::snapshotPanel(historyWindow(), path(QStringLiteral("clip-panel-top.png")));
        PanelSnapshotStages::snapshotPanel(previewWindow(), path(QStringLiteral("clip-preview.png")));
        PanelSnapshotStages::scrollToMiddle(contentOf(historyWindow()));
        after(PanelSnapshotHarness::scrollSettleMs, &Run::stageC);
    }

    void stageC()
    {
        PanelSnapshotStages::snapshotPanel(historyWindow(), path(QStringLiteral("clip-panel-scrolled.png")));
        // The panel is closed while scrolled halfway, so the scrollFromTop value in the next
        // stage's line tells whether a new opening keeps that position.
        reopen();
        after(settleMs(), &Run::stageD);
    }

    void stageD()
    {
        logState(QStringLiteral("reopen"));
        PanelSnapshotStages::snapshotPanel(historyWindow(), path(QStringLiteral("clip-panel-reopen.png")));
        shootPreviews(QStringLiteral("light"), &Run::stageE);
    }

    void stageE()
    {
        // The appearance changes before the panel is reopened, so the dark pictures show a panel
        // opened in dark rather than one switched while open.
        applyAppAppearance(AppAppearance::dark);
        reopen();
        after(settleMs(), &Run::stageF);
    }

    void stageF()
    {
        PanelSnapshotStages::snapshotPanel(historyWindow(), path(QStringLiteral("clip-panel-dark.png")));
        shootPreviews(QStringLiteral("dark"), &Run::stageG);
    }

    void stageG()
    {
        writeLine(QStringLiteral("done"));
        QCoreApplication::quit();
    }

private:
    using Stage = void (Run::*)();

    void after(int ms, Stage stage)
    {
        // The callback's copy of the shared pointer is what keeps the run alive between stages;
        // capturing a bare this would leave it dangling once the starting call returns.
        runOnMainAfter(ms, [self = shared_from_this(), stage] { ((*self).*stage)(); });
    }

    QString path(const QString& name) const { return m_folder + u'/' + name; }
    static QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
    // The wait depends on the user's preview delay, read anew each time; without settings the
    // delay counts as 0.
    int settleMs() const { return PanelSnapshotHarness::settleMs(m_parts.settings ? m_parts.settings->clipboardPreviewDelayMs() : 0); }
    QWidget* historyWindow() const { return m_parts.panel ? m_parts.panel->panel() : nullptr; }
    QWidget* previewWindow() const { return m_parts.preview ? m_parts.preview->panel() : nullptr; }

    // The panel's resting frame once it has one, else its window's.
    QRectF panelFrame() const
    {
        if (!m_parts.panel)
            return {};
        const QRect resting = m_parts.panel->restingFrame();
        // A width of 0 or 1 counts as no resting frame yet, and the window's geometry is used
        // instead.
        if (resting.width() > 1)
            return resting;
        if (QWidget* window = historyWindow())
            return window->geometry();
        return {};
    }

    void reopen()
    {
        if (auto* panel = m_parts.panel.data()) {
            // Both calls run back to back, so the caller has to wait for the panel to settle
            // before picturing it.
            panel->hide(false);
            panel->show();
        }
    }

    void logState(const QString& label)
    {
        QWidget* window = historyWindow();
        if (!window)
            return;
        QWidget* content = contentOf(window);
        // -1 stands for no scroll area, or one without a content widget; 0 means the list is at
        // its top.
        qint64 scrollFromTop = -1;
        if (QAbstractScrollArea* area = PanelSnapshotStages::findScrollView(content); area && hasDocument(area))
            scrollFromTop = area->verticalScrollBar()->value();
        QLineEdit* field = PanelSnapshotStages::findEditableTextField(content);
        // Asks the panel's window for its own focus widget rather than the application's, so the
        // answer holds while another window is active.
        const bool searchFocused = field && window->focusWidget() == field;
        // The panel pointer needs no check here: historyWindow() gives null without a panel, and
        // that case has already returned.
        const bool key = m_parts.panel->hasKeyboard();
        const QPointF mouse = QCursor::pos();
        writeLine(label + QStringLiteral(" scrollFromTop=%1 searchFocused=%2 key=%3 mouse=%4,%5 mouseInside=%6")
                              .arg(scrollFromTop)
                              .arg(boolText(searchFocused), boolText(key))
                              .arg(qint64(mouse.x()))
                              .arg(qint64(mouse.y()))
                              .arg(boolText(SnapshotReport::contains(panelFrame(), mouse))));
    }

    // Shows each preview target's item beside the panel and pictures it; then goes on.
    void shootPreviews(const QString& variant, Stage then)
    {
        // The list is shared because each scheduled step takes its target from the same one.
        // Without a store it is empty, and the next stage runs at once.
        auto targets = std::make_shared<std::vector<PanelSnapshotHarness::FoundTarget>>(
            m_parts.store ? PanelSnapshotHarness::findPreviewTargets(m_parts.store->items())
                          : std::vector<PanelSnapshotHarness::FoundTarget> {});
        nextPreview(targets, variant, then);
    }

    void nextPreview(std::shared_ptr<std::vector<PanelSnapshotHarness::FoundTarget>> targets, const QString& variant, Stage then)
    {
        // Ends the loop. With two targets this is called three times: two calls show an item each
        // and the third goes on to the next stage. If the preview goes away midway, the remaining
        // targets are dropped.
        if (targets->empty() || !m_parts.preview) {
            (this->*then)();
            return;
        }
        // A copy, because the erase below would leave a reference to the front element pointing at
        // something else.
        const PanelSnapshotHarness::FoundTarget target = targets->front();
        targets->erase(targets->begin());
        m_parts.preview->show(target.item, panelFrame().toRect());
        // The target travels with the callback, since its label is needed for the file name after
        // it has left the list. The next target starts only once this picture is done, so the one
        // preview window is never asked for two items at a time.
        runOnMainAfter(PanelSnapshotHarness::previewSettleMs, [self = shared_from_this(), targets, variant, then, target] {
            PanelSnapshotStages::snapshotPanel(self->previewWindow(),
                self->path(QStringLiteral("preview-") + target.label + u'-' + variant + QStringLiteral(".png")));
            self->nextPreview(targets, variant, then);
        });
    }

    QString m_folder;
    // The panel and preview pointers turn null when their objects go, which is why they are
    // checked at each use. The store and settings are plain pointers and must outlive the run.
    PanelSnapshotStages::Parts m_parts;
};

} // namespace

void PanelSnapshotStages::run(const QString& folder, Parts parts)
{
    // The run must be made by make_shared, as its stages call shared_from_this(). This temporary
    // pointer goes at the end of the line, by which time stageA has scheduled a callback holding
    // another.
    std::make_shared<Run>(folder, std::move(parts))->stageA();
}

void PanelSnapshotStages::snapshotPanel(QWidget* window, const QString& path)
{
    QWidget* content = window ? contentOf(window) : nullptr;
    if (!content || !shown(window)) {
        writeLine(QStringLiteral("no window for ") + path);
        return;
    }
    const QImage picture = grabPicture(content);
    // An empty picture ends here without a line, unlike a missing window or a failed write.
    if (picture.isNull())
        return;
    if (writePicture(picture, path))
        writeLine(QStringLiteral("wrote %1 %2x%3").arg(path).arg(picture.width()).arg(picture.height()));
    else
        writeLine(QStringLiteral("write failed ") + path);
}

void PanelSnapshotStages::scrollToMiddle(QWidget* content)
{
    QAbstractScrollArea* area = findScrollView(content);
    if (!area || !hasDocument(area))
        return;
    QScrollBar* bar = area->verticalScrollBar();
    const double maximum = std::max(bar->maximum(), 0);
    // With a maximum of 701 the half is 350.5: the bar goes to 351 and the line says "scrolled to
    // 350 of 701".
    const double half = 0.5 * maximum;
    // The offset rounds to a whole point; the line truncates.
    bar->setValue(int(std::round(half)));
    writeLine(QStringLiteral("scrolled to %1 of %2").arg(qint64(half)).arg(qint64(maximum)));
}

QAbstractScrollArea* PanelSnapshotStages::findScrollView(QWidget* root)
{
    return qobject_cast<QAbstractScrollArea*>(
        firstInPreOrder(root, [](QWidget* widget) { return qobject_cast<QAbstractScrollArea*>(widget) != nullptr; }));
}

QLineEdit* PanelSnapshotStages::findEditableTextField(QWidget* root)
{
    return qobject_cast<QLineEdit*>(firstInPreOrder(root, [](QWidget* widget) {
        const auto* field = qobject_cast<QLineEdit*>(widget);
        // Disabled and read-only fields are passed over and the walk goes on to the next one.
        return field && field->isEnabled() && !field->isReadOnly();
    }));
}

} // namespace tolvane
