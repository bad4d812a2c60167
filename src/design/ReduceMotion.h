#pragma once

namespace tolvane {

// The desktop asks for less motion, or the developer switch "QXReduceMotion" is on. Read afresh
// on every call, so a change applies to the next motion.
bool reduceMotionEnabled();

} // namespace tolvane
