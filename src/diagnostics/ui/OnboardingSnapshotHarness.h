#pragma once

#include "diagnostics/ui/LayoutProbe.h"

#include <QString>
#include <array>
#include <functional>

class QAbstractScrollArea;
class QWidget;

namespace tolvane {

// The onboarding picture run: when the string "QXOnboardingSnapshotDir" is set, the onboarding
// window's first appearance tours every step (forward, then three back) through the flow's own
// step change, sampling where the page's content sits during each change, reporting whether each
// step fits its scroll area, picturing each step once and one change halfway, and then quits.
// Once per process; GUI thread only.
namespace OnboardingSnapshotHarness {

// Raw step values, in tour order.
inline constexpr std::array<int, 12> tour { 0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 5, 4 };
// Milliseconds after a step change.
inline constexpr std::array<int, 9> sampleTimes { 0, 16, 33, 66, 100, 150, 220, 320, 500 };

// Starts the tour when the key is set and no tour has started in this process. goToStep takes a
// step's raw value.
void runIfRequested(const std::function<void(int step)>& goToStep);

// The window as drawn now, probed.
LayoutProbe probeLayout(QWidget* view);
// Writes a picture of the view's window and "qxonb wrote <path>", or "qxonb write failed <path>".
void renderPNG(QWidget* view, const QString& path);
// Of the scroll areas with a document taller than 0, the tallest; the first met wins a tie, in
// a walk that visits a widget's last child first.
QAbstractScrollArea* mainScrollView(QWidget* root);

} // namespace OnboardingSnapshotHarness

} // namespace tolvane
