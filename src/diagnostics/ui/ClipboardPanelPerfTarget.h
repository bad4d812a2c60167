#pragma once

#include "diagnostics/PanelPerfTarget.h"

#include <QPointer>

class QAbstractScrollArea;
class QWidget;

namespace tolvane {

class ClipboardHistoryPanelController;

// The clipboard-history panel as the perf runs drive it: opened and closed by its controller,
// keys posted to its focus widget (the search field), and its list scrolled through the list's
// vertical bar.
class ClipboardPanelPerfTarget final : public PanelPerfTarget {
public:
    explicit ClipboardPanelPerfTarget(ClipboardHistoryPanelController* controller);

    void show() override;
    void hide() override;
    QObject* keyReceiver() override;
    std::optional<PanelScrollPosition> scrollPosition() override;
    void scrollTo(double offset) override;
    ScrollRailFigures railFigures() override;

private:
    QAbstractScrollArea* list() const;

    ClipboardHistoryPanelController* m_controller;
};

// The first scroll area of a widget tree in pre-order: the widget itself, then each child's
// subtree in order.
QAbstractScrollArea* firstScrollArea(QWidget* root);

} // namespace tolvane
