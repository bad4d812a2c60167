#pragma once

#include "session/views/ScreenshotBadge.h"

#include <QList>
#include <functional>
#include <optional>

namespace tolvane {

// The transparent overlay panels of a session, one per display, with their annotation canvases.
class OverlayController {
public:
    virtual ~OverlayController() = default;

    virtual bool isShowing() const = 0;
    // Brings the panels in line with the screens and orders them to the front.
    virtual void show() = 0;
    virtual void hide() = 0;
    // Shows the badge on that display and hides it on the others; none hides it everywhere.
    virtual void setBadge(const std::optional<ScreenshotBadge>& badge, std::optional<quint32> display) = 0;
    // Window ids of the visible overlay panels (left out of captures).
    virtual QList<quint32> visiblePanelWindowIDs() const = 0;

    // Runs when the screens change, so the session redraws its markup.
    std::function<void()> onScreensChanged;
};

} // namespace tolvane
