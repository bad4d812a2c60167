#pragma once

#include "session/views/IslandSlots.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <functional>

namespace tolvane {

enum class IslandStyle;

// The floating island and markup toolbar panels of a session. Island fades carry a generation
// number: a fade's completion acts only while no later arm, show or dismissal has begun, so a
// session that starts while the last one's island fades out keeps its island.
class ChromeHost {
public:
    virtual ~ChromeHost() = default;

    virtual void ensurePanels() = 0;
    virtual bool hasToolbarPanel() const = 0;
    // Orders the island in at alpha 0, ready for a fade-in.
    virtual void armIslandFadeIn() = 0;
    // Orders the island in and places it; animated fades it in over 0.26 s.
    virtual void showIsland(bool animated, QSizeF size) = 0;
    // Fades the island out (0.34 s when animated), first hiding the toolbar when asked; the
    // continuation runs once it is out, unless another island fade began meanwhile.
    virtual void dismissIsland(bool animated, bool hideToolbarFirst, std::function<void()> continuation) = 0;
    // Top centre of the visible frame of the screen under the mouse; nothing while dismissing.
    virtual void placeIsland(bool animated, QSizeF size) = 0;
    // Island to the top centre, toolbar to the bottom centre of the screen under the mouse.
    virtual void reposition() = 0;
    virtual void hideToolbarNow() = 0;
    virtual void setToolbarAlpha(double alpha) = 0;
    // Global top-left frames and window ids of the visible island and toolbar.
    virtual QList<QRectF> visibleChromeFrames() const = 0;
    virtual QList<quint32> visibleChromeWindowIDs() const = 0;

    // The island panel's size for a style, capture count and the slots now shown.
    virtual QSizeF islandLayoutSize(IslandStyle style, int captureCount, const IslandSlots& shown) const = 0;
    // Width of a text in the monospaced interface font at a point size (the island clock).
    virtual double monospacedTextWidth(const QString& text, double pointSize) const = 0;
    // The system asks to reduce motion: fades and slot changes jump.
    virtual bool reduceMotion() const = 0;
};

} // namespace tolvane
