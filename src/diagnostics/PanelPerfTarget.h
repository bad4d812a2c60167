#pragma once

#include <QtGlobal>
#include <memory>
#include <optional>

class QObject;

namespace tolvane {

// Where a scrolling list stands, in points from its top.
struct PanelScrollPosition {
    double documentHeight = 0;
    double viewportHeight = 0;
    double offset = 0;
};

// The design system's scroll counters since launch: geometry refreshes, and the last offset and
// content height they measured.
struct ScrollRailFigures {
    qint64 updates = 0;
    double offset = 0;
    double content = 0;
};

// What the clipboard-panel perf runs drive. The panel is a window of the ui layer: the composition
// root installs its adapter here. GUI thread only.
class PanelPerfTarget {
public:
    virtual ~PanelPerfTarget() = default;

    virtual void show() = 0;
    // Slides the panel out.
    virtual void hide() = 0;
    // Where a synthetic key goes now: the panel's focus widget, else the application's focus
    // widget; null when there is neither.
    virtual QObject* keyReceiver() = 0;
    // The panel's list; none when there is no panel or no list in it.
    virtual std::optional<PanelScrollPosition> scrollPosition() = 0;
    virtual void scrollTo(double offset) = 0;
    virtual ScrollRailFigures railFigures() = 0;
};

namespace PerfSuite {
// The panel the runs drive; without one they type into nothing and scroll nothing.
void setPanelPerfTarget(std::shared_ptr<PanelPerfTarget> target);
std::shared_ptr<PanelPerfTarget> panelPerfTarget();
} // namespace PerfSuite

} // namespace tolvane
