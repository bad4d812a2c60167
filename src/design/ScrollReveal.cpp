#include "design/ScrollReveal.h"

#include <QLayout>
#include <QList>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

namespace tolvane {

void revealInScrollArea(QWidget* widget)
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

    const QRect rect(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
    const int view = area->viewport()->height();
    const int top = rect.height() >= view ? rect.top() : rect.top() + (rect.height() - view) / 2;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(std::clamp(top, bar->minimum(), bar->maximum()));
}

} // namespace tolvane
