/*
 * Photographs a list of settings pages in turn from a detached coroutine: it selects a page,
 * applies the requested window size, waits for the layout, then saves the top, the bottom and the
 * whole document. The window and its main scroll area are looked up afresh for each page, and a
 * page without them is skipped while the run goes on. Making a window smaller than its minimum
 * means lowering that minimum; the original is kept as a property on the window, and a shared list
 * remembers which windows to restore before the application quits.
 */
#include "diagnostics/ui/SettingsSnapshotRun.h"

#include "diagnostics/PerfSuite.h"
#include "diagnostics/ui/HarnessWindows.h"
#include "diagnostics/ui/SnapshotPicture.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPage.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QCoroTask>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

namespace tolvane::SettingsSnapshotRun {

namespace {

// A window carrying this property has had its minimum lowered, and the value is the minimum it had
// before.
constexpr const char* kDesignMinimum = "snapshotDesignMinimum";

// Windows whose minimum a run lowered, to be put back at its end.
std::vector<QPointer<QWidget>>& lowered()
{
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

bool hasDocument(const QAbstractScrollArea* area)
{
    if (const auto* scroll = qobject_cast<const QScrollArea*>(area))
        return scroll->widget() && scroll->widget()->height() > 0;
    const auto* items = qobject_cast<const QAbstractItemView*>(area);
    // Only views scrolled per pixel count, because the height and the stitched picture both read
    // the bar's values as points. Scrolled per item, the bar would count rows instead.
    return items && items->verticalScrollMode() == QAbstractItemView::ScrollPerPixel && documentHeight(area) > 0;
}

void restoreMinimums()
{
    // The list is emptied as it is taken, so a second call finds nothing to restore.
    for (const QPointer<QWidget>& window : std::exchange(lowered(), {})) {
        if (!window)
            continue;
        window->setMinimumSize(window->property(kDesignMinimum).toSize());
        // Setting an invalid value removes the property, so the window no longer counts as
        // lowered.
        window->setProperty(kDesignMinimum, QVariant());
    }
}

void finish()
{
    restoreMinimums();
    writeHarnessLine(QStringLiteral("qxsnap done"));
    QCoreApplication::quit();
}

QString picturePath(const QString& folder, SettingsPage page, const char* part)
{
    return folder + u'/' + rawValue(page) + u'-' + QLatin1String(part) + QStringLiteral(".png");
}

// Photographs one page, unless its window or scroll area is missing or goes away meanwhile.
QCoro::Task<> photographPage(QString folder, SettingsPage page)
{
    // Both are guarded pointers, checked again after each wait, because the window can close or
    // the page's widgets can be replaced while the event loop runs.
    QPointer<QWidget> window = windowWithScrollArea();
    QPointer<QAbstractScrollArea> area = window ? mainScrollArea(window) : nullptr;
    if (!area)
        co_return;
    // The area may still stand where it was last left, so it is brought to its top left corner
    // before the first picture.
    area->verticalScrollBar()->setValue(0);
    area->horizontalScrollBar()->setValue(0);
    QCoro::Task<> settle = PerfSuite::sleepMs(400);
    co_await std::move(settle);
    if (!window || !area)
        co_return;

    // The window itself is the frame: its title strip is ours, drawn inside it.
    writeSnapshot(grabPicture(window), window->size(), picturePath(folder, page, "top"));
    const double document = documentHeight(area);
    const double viewport = area->viewport()->height();
    writeHarnessLine(SettingsSnapshotHarness::fitLine(page, document, viewport, window->frameGeometry().size()));

    // Top-down: the bottom of the document is the bar's maximum.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    // Gives the view time to settle at its new position before the bottom is pictured.
    QCoro::Task<> scrolled = PerfSuite::sleepMs(600);
    co_await std::move(scrolled);
    if (!window || !area)
        co_return;
    writeSnapshot(grabPicture(window), window->size(), picturePath(folder, page, "bottom"));
    const auto* scroll = qobject_cast<const QScrollArea*>(area.data());
    // These are the bounds reported for the whole document: the content widget's size, or for an
    // item view the viewport's width by the document's height.
    const QSizeF documentBounds = scroll && scroll->widget() ? QSizeF(scroll->widget()->size())
                                                            : QSizeF(area->viewport()->width(), documentHeight(area));
    writeSnapshot(documentPicture(area), documentBounds, picturePath(folder, page, "full"));
}

QCoro::Task<> sequence(SettingsSnapshotHarness::Run run)
{
    QCoro::Task<> firstWait = PerfSuite::sleepMs(1500);
    co_await std::move(firstWait);
    applyContentSize();
    for (SettingsPage page : run.pages) {
        // Without a select callback each page is photographed from whatever the window is showing.
        if (run.select)
            run.select(page);
        QCoro::Task<> selected = PerfSuite::sleepMs(300);
        co_await std::move(selected);
        // Applied again after each selection, since the window is looked up anew and may have
        // changed with the page. The answer is null when no size was requested or no window fits,
        // and then no size line is written.
        if (QWidget* resized = applyContentSize()) {
            writeHarnessLine(QStringLiteral("qxsize frame=")
                + SettingsSnapshotHarness::sizeText(resized->frameGeometry().size()) + QStringLiteral(" min=")
                + SettingsSnapshotHarness::sizeText(designMinimum(resized)));
        }
        QCoro::Task<> laidOut = PerfSuite::sleepMs(900);
        co_await std::move(laidOut);
        QCoro::Task<> photographed = photographPage(run.folder, page);
        co_await std::move(photographed);
    }
    finish();
}

} // namespace

void start(SettingsSnapshotHarness::Run run)
{
    // Not awaited: the run ends the process.
    sequence(std::move(run));
}

QAbstractScrollArea* mainScrollArea(QWidget* root)
{
    if (!root)
        return nullptr;
    QAbstractScrollArea* best = nullptr;
    int bestHeight = 0;
    std::vector<QWidget*> stack { root };
    while (!stack.empty()) {
        QWidget* view = stack.back();
        stack.pop_back();
        auto* area = qobject_cast<QAbstractScrollArea*>(view);
        // The best height starts at 0, so an area with no height of its own is never chosen.
        if (area && hasDocument(area) && area->height() > bestHeight) {
            best = area;
            bestHeight = area->height();
        }
        for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Child windows such as dialogs are left out because they are not part of this
            // window's page. The test is for explicitly hidden widgets, so children of a root not
            // yet on screen still count.
            if (!child->isWindow() && !child->isHidden())
                stack.push_back(child);
        }
    }
    return best;
}

double documentHeight(const QAbstractScrollArea* area)
{
    if (!area)
        return 0;
    if (const auto* scroll = qobject_cast<const QScrollArea*>(area))
        return scroll->widget() ? scroll->widget()->height() : 0;
    const QScrollBar* bar = area->verticalScrollBar();
    // A maximum of 700 with a page step of 300 gives a document of 1000.
    return bar->maximum() + bar->pageStep();
}

QImage documentPicture(QAbstractScrollArea* area)
{
    if (!area)
        return {};
    if (auto* scroll = qobject_cast<QScrollArea*>(area))
        return grabPicture(scroll->widget());
    QWidget* viewport = area->viewport();
    QScrollBar* bar = area->verticalScrollBar();
    const int step = viewport->height();
    const int height = int(documentHeight(area));
    // A step of 0 must not reach the loop below: the position would stay at 0 and might never
    // arrive at the maximum.
    if (step <= 0 || height <= 0)
        return {};
    const qreal ratio = viewport->devicePixelRatioF();
    // The image is sized in device pixels and then given the ratio, so the painter below can place
    // each piece in points.
    QImage document(QSize(viewport->width(), height) * ratio, QImage::Format_ARGB32_Premultiplied);
    document.setDevicePixelRatio(ratio);
    document.fill(Qt::transparent);
    QPainter painter(&document);
    const int was = bar->value();
    for (int top = 0;; top += step) {
        // The last piece is held to the bar's maximum and overlaps the one before. For a document
        // of 1000 and a viewport of 300 the pieces land at 0, 300, 600 and 700, the last one
        // repainting 200 rows in the same place.
        const int value = std::min(top, bar->maximum());
        bar->setValue(value);
        painter.drawImage(QPointF(0, value), grabPicture(viewport));
        if (value >= bar->maximum())
            break;
    }
    // The painter has to finish before the image it draws on is returned.
    painter.end();
    bar->setValue(was);
    return document;
}

QWidget* windowWithScrollArea()
{
    for (QWidget* window : visibleWindowsInOrder()) {
        if (mainScrollArea(window))
            return window;
    }
    return nullptr;
}

QWidget* applyContentSize()
{
    const auto size = SettingsSnapshotHarness::requestedContentSize(
        UserDefaults::standard().typedString(QStringLiteral("QXSnapshotContentSize")));
    if (!size)
        return nullptr;
    QWidget* window = windowWithScrollArea();
    if (!window)
        return nullptr;
    const QSize wanted = size->toSize();
    const QSize minimum = window->minimumSize();
    // One side below the minimum is enough, as Qt clamps width and height separately.
    if (wanted.width() < minimum.width() || wanted.height() < minimum.height()) {
        // Qt would clamp the size to the minimum; a program may go below it, so the run does.
        if (!window->property(kDesignMinimum).isValid()) {
            // Recorded only the first time. A later call would read the minimum already lowered
            // and lose the original.
            window->setProperty(kDesignMinimum, minimum);
            lowered().emplace_back(window);
        }
        // Takes the smaller value on each side: a minimum of 700x500 and a wanted size of 600x800
        // give 600x500. It has to come before the resize, which would otherwise be clamped.
        window->setMinimumSize(minimum.boundedTo(wanted));
    }
    window->resize(wanted);
    return window;
}

QSizeF designMinimum(const QWidget* window)
{
    if (!window)
        return {};
    const QVariant design = window->property(kDesignMinimum);
    // For a window that was never lowered, the current minimum is still the original one.
    return design.isValid() ? QSizeF(design.toSize()) : QSizeF(window->minimumSize());
}

void writeSnapshot(const QImage& picture, QSizeF bounds, const QString& path)
{
    if (picture.isNull())
        return;
    if (!writePictureIntoExistingFolder(picture, path)) {
        writeHarnessLine(QStringLiteral("qxsnap write failed ") + path);
        return;
    }
    // Bounds are cut to whole points, so a width of 640.8 is written as 640.
    writeHarnessLine(QStringLiteral("qxsnap ") + path + u' ' + QString::number(qint64(bounds.width())) + u'x'
        + QString::number(qint64(bounds.height())));
}

} // namespace tolvane::SettingsSnapshotRun
