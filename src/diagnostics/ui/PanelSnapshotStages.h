#pragma once

#include <QPointer>
#include <QString>

class QAbstractScrollArea;
class QLineEdit;
class QWidget;

namespace tolvane {

class AppSettings;
class ClipboardHistoryPanelController;
class ClipboardHistoryStore;
class ClipboardPreviewPanelController;

// The widget side of the clipboard-panel picture run (see PanelSnapshotHarness). The panel never
// takes the X focus: it counts as key while it holds the keyboard grab, and its search field is
// focused when it is the panel's own focus widget.
namespace PanelSnapshotStages {

struct Parts {
    QPointer<ClipboardHistoryPanelController> panel;
    QPointer<ClipboardPreviewPanelController> preview;
    ClipboardHistoryStore* store = nullptr;
    const AppSettings* settings = nullptr;
};

// Runs the stages from the first one into the folder; the last one quits the application.
void run(const QString& folder, Parts parts);

// Writes a picture of the window's content, or "no window for" a missing or hidden one.
void snapshotPanel(QWidget* window, const QString& path);
// Scrolls the content's first scroll area halfway down and writes "scrolled to <half> of <most>";
// nothing without one.
void scrollToMiddle(QWidget* content);
// The first scroll area in a walk that visits a widget before its children, in their order.
QAbstractScrollArea* findScrollView(QWidget* root);
// The first enabled, editable line field in the same walk.
QLineEdit* findEditableTextField(QWidget* root);

} // namespace PanelSnapshotStages

} // namespace tolvane
