#pragma once

class QWidget;

namespace tolvane {

// Scrolls the scroll area that holds `widget` so that the widget is in view: centred where the
// content allows, its top at the top of the view when it is taller than the view. Layouts still
// pending on the way down from the window are settled first, so a widget on a page shown a moment
// ago is brought to where it will be drawn. Nothing happens for a widget that is not visible or
// not inside a scroll area.
void revealInScrollArea(QWidget* widget);

} // namespace tolvane
