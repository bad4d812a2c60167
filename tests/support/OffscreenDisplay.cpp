/*
 * Gives tests a scaled screen and a view of a window's pixels by reaching into its raster backing
 * store. The event filter paints the underlay into that store just before a widget repaints, and
 * the snapshot function later copies the same store. Both do nothing useful until the window has
 * an image-backed store.
 */
#include "support/OffscreenDisplay.h"

#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <private/qhighdpiscaling_p.h>

namespace tolvane::test {

ScaledScreen::ScaledScreen(QScreen* screen, qreal factor) : m_screen(screen)
{
    QHighDpiScaling::setScreenFactor(m_screen, factor);
}

ScaledScreen::~ScaledScreen()
{
    QHighDpiScaling::setScreenFactor(m_screen, 1);
}

namespace {

QImage* backingImage(QWidget& window)
{
    QBackingStore* store = window.backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    // The type check is what makes the downcast below valid, since other platforms can back a
    // window with something else.
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    return static_cast<QImage*>(device);
}

} // namespace

ClearedRepaints::ClearedRepaints(QWidget* widget, QColor underneath) : QObject(widget), m_underneath(underneath)
{
    widget->installEventFilter(this);
}

bool ClearedRepaints::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || !widget)
        return false;
    QWidget* window = widget->window();
    QImage* image = backingImage(*window);
    if (!image)
        return false;
    QPainter painter(image);
    // Source mode replaces the old pixels, alpha included; blending a translucent colour would let
    // them show through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The event's region is in widget coordinates: for a widget at (10,20), a rectangle at (5,5)
    // is filled at (15,25).
    const QPoint offset = widget->mapTo(window, QPoint());
    for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
        painter.fillRect(r.translated(offset), m_underneath);
    // False lets the widget's own paint go ahead, on top of the fill.
    return false;
}

QImage shownImage(QWidget& window)
{
    const QImage* image = backingImage(window);
    // A deep copy, so later repaints don't change a picture already taken.
    return image ? image->copy() : QImage();
}

} // namespace tolvane::test
