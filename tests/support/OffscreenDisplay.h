#pragma once

#include <QColor>
#include <QImage>
#include <QObject>

class QScreen;
class QWidget;

namespace tolvane::test {

// The offscreen platform's display, for tests of what a window shows after partial repaints.

// A screen of the running platform scaled for a test, as a scale factor set at launch would:
// windows shown on it paint at that device pixel ratio. Back to its own scale at the end.
class ScaledScreen {
public:
    ScaledScreen(QScreen* screen, qreal factor);
    ~ScaledScreen();
    ScaledScreen(const ScaledScreen&) = delete;
    ScaledScreen& operator=(const ScaledScreen&) = delete;

private:
    QScreen* m_screen;
};

// Fills what a widget is about to repaint in its translucent window's backing store with what
// lies under the window, as a compositor shows it: the offscreen platform's windows are opaque
// and keep what was painted there before, where X11 clears a translucent window's region.
class ClearedRepaints final : public QObject {
public:
    ClearedRepaints(QWidget* widget, QColor underneath);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor m_underneath;
};

// What a shown top-level window has on screen now, at its device pixel ratio: its backing
// store, partial repaints included (offscreen, where that is an image).
QImage shownImage(QWidget& window);

} // namespace tolvane::test
