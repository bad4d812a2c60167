/*
 * Drives the clipboard panel through a borrowed controller: show and hide go to it, while keys and
 * scrolling go to widgets looked up again on each call. With no controller, show, hide and
 * scrollTo do nothing, scrollPosition is empty and keys fall back to the application's focus
 * widget.
 */
#include "diagnostics/ui/ClipboardPanelPerfTarget.h"

#include "clipboard/panel/ClipboardHistoryPanelController.h"
#include "clipboard/panel/ClipboardHistoryView.h"
#include "design/QXScrollView.h"
#include "overlay/ChromePanel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <cmath>

namespace tolvane {

QAbstractScrollArea* firstScrollArea(QWidget* root)
{
    if (!root)
        return nullptr;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(root))
        return area;
    // Depth first: a child's whole subtree is searched before its next sibling. Children that are
    // not widgets, such as layouts, are skipped.
    for (QObject* child : root->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            if (QAbstractScrollArea* area = firstScrollArea(widget))
                return area;
        }
    }
    return nullptr;
}

ClipboardPanelPerfTarget::ClipboardPanelPerfTarget(ClipboardHistoryPanelController* controller)
    : m_controller(controller)
{
}

void ClipboardPanelPerfTarget::show()
{
    if (m_controller)
        m_controller->show();
}

void ClipboardPanelPerfTarget::hide()
{
    if (m_controller)
        m_controller->hide(true);
}

QObject* ClipboardPanelPerfTarget::keyReceiver()
{
    if (m_controller && m_controller->panel()) {
        // The search field stands in when no widget of the panel holds its focus.
        if (QWidget* focus = m_controller->panel()->focusWidget())
            return focus;
        if (m_controller->view())
            return m_controller->view()->searchField();
    }
    return QApplication::focusWidget();
}

QAbstractScrollArea* ClipboardPanelPerfTarget::list() const
{
    return m_controller ? firstScrollArea(m_controller->panel()) : nullptr;
}

std::optional<PanelScrollPosition> ClipboardPanelPerfTarget::scrollPosition()
{
    const QAbstractScrollArea* area = list();
    if (!area)
        return std::nullopt;
    const QScrollBar* bar = area->verticalScrollBar();
    // A scroll area's bar ends one page short of the content, so a maximum of 1400 and a page step
    // of 600 mean a content height of 2000.
    return PanelScrollPosition { double(bar->maximum() + bar->pageStep()), double(area->viewport()->height()),
        double(bar->value()) };
}

void ClipboardPanelPerfTarget::scrollTo(double offset)
{
    // setValue() keeps the offset within the bar's range.
    if (QAbstractScrollArea* area = list())
        area->verticalScrollBar()->setValue(int(std::lround(offset)));
}

ScrollRailFigures ClipboardPanelPerfTarget::railFigures()
{
    // Read from QXScrollView itself, not from the area list() finds, so no controller is needed.
    return { QXScrollView::railUpdates(), double(QXScrollView::railOffset()), double(QXScrollView::railContent()) };
}

} // namespace tolvane
