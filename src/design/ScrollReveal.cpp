#include "design/ScrollReveal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace tolvane {

namespace {

void revealNow(QWidget* widget)
{
    if (!widget || !widget->isVisible())
        return;
    QScrollArea* area = nullptr;
    for (QWidget* w = widget->parentWidget(); w && !area; w = w->parentWidget()) {
        auto* candidate = qobject_cast<QScrollArea*>(w);
        if (candidate && candidate->widget() && candidate->widget()->isAncestorOf(widget))
            area = candidate;
    }
    if (!area)
        return;
    // From the window down: each activation resizes the widgets below it at once, so the next
    // layout works on settled sizes.
    QList<QWidget*> chain;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        chain.prepend(w);
        if (w->isWindow())
            break;
    }
    for (QWidget* w : chain)
        if (QLayout* layout = w->layout())
            layout->activate();
    // The area sizes its content and sets its range only when asked: content that just grew
    // would otherwise be clamped to the old range.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(area, &request);

    const QRect rect(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
    const int view = area->viewport()->height();
    const int top = rect.height() >= view ? rect.top() : rect.top() + (rect.height() - view) / 2;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(std::clamp(top, bar->minimum(), bar->maximum()));
}

} // namespace

void revealInScrollArea(QWidget* widget)
{
    if (!widget)
        return;
    revealNow(widget);
    // Once more when the layouts the change set off have run (a wrapped line that found its
    // height only now).
    QTimer::singleShot(0, widget, [w = QPointer<QWidget>(widget)] { revealNow(w); });
}

} // namespace tolvane
