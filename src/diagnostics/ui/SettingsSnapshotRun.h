#pragma once

#include "diagnostics/SnapshotHarnesses.h"

#include <QImage>
#include <QSizeF>
#include <QString>

class QAbstractScrollArea;
class QWidget;

namespace tolvane::SettingsSnapshotRun {

// The run the settings root starts: waits, then photographs each page (top, bottom, whole
// document) and reports on standard error, then quits the application. Returns at once.
void start(SettingsSnapshotHarness::Run run);

// The tallest scroll area inside root (root included) that has a document: a scroll area with a
// content widget taller than 0, or an item view scrolled per pixel. A later area replaces the
// best only when strictly taller; shown widgets only. None without one.
QAbstractScrollArea* mainScrollArea(QWidget* root);
// The height of what the area scrolls: its content widget, or for an item view the bar's
// maximum plus its page step.
double documentHeight(const QAbstractScrollArea* area);
// The area's whole document as one picture: the content widget, or an item view's viewport
// grabbed at each scroll position and laid end to end (the scroll position is put back).
QImage documentPicture(QAbstractScrollArea* area);
// The first visible window with a main scroll area, in window-list order.
QWidget* windowWithScrollArea();
// Applies "QXSnapshotContentSize" to windowWithScrollArea(); answers the window resized. A size
// under the window's minimum lowers the minimum for the rest of the run.
QWidget* applyContentSize();
// The window's minimum before a run lowered it.
QSizeF designMinimum(const QWidget* window);
// Writes the picture and then its line, "qxsnap <path> <w>x<h>" with the bounds in points, or
// "qxsnap write failed <path>"; an empty picture writes neither.
void writeSnapshot(const QImage& picture, QSizeF bounds, const QString& path);

} // namespace tolvane::SettingsSnapshotRun
