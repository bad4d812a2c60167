#pragma once

#include "session/views/IslandSlots.h"

#include <functional>

namespace tolvane {

// The island's presence and its slot animation (60 Hz easing toward the targets). The session
// controller owns one for the life of the process.
class IslandChromeMotion {
public:
    virtual ~IslandChromeMotion() = default;

    virtual IslandPresence presence() const = 0;
    virtual void setPresence(IslandPresence presence) = 0;
    // The slots now shown (part-way through an animation) and those it moves toward.
    virtual IslandSlots shownSlots() const = 0;
    virtual IslandSlots targets() const = 0;
    virtual bool isAnimating() const = 0;
    // Nothing when the slots equal both the targets and the shown slots; animated eases toward
    // them, otherwise the slots jump there and onFrame runs.
    virtual void setTargets(const IslandSlots& target, bool animated) = 0;
    // Stops the animation at once where it is.
    virtual void stop() = 0;

    // Runs on every animation frame (and after a jump).
    std::function<void()> onFrame;
};

} // namespace tolvane
