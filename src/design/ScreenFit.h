#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

namespace tolvane {

// Where a top-level window stands on a screen and how far it may be resized. Global points.
struct WindowFit {
    QRect frame;
    QSize minimum { 0, 0 };
    QSize maximum { QWIDGETSIZE_MAX, QWIDGETSIZE_MAX };
};

// Fits a shown top-level window again whenever it lands on another screen (the window manager
// moved it, a drag by its title strip). Qt (6.4, xcb) leaves such a window at its old size in
// device pixels and its size hints with it, so on a screen of another ratio it would come out
// at half or twice its size in points; and the new screen may be smaller than the old one.
class ScreenFit final : public QObject {
public:
    // Handed the frame the window had in points, with its top-left where it now stands, and the
    // available area of the screen it is on now.
    using Fitter = std::function<WindowFit(const QRect& frame, const QRect& available)>;

    // Keeps the window fitted by `fit` from now on; a later call replaces the fitter.
    static void keep(QWidget* window, Fitter fit);
    // Gives the window its limits, size and place now, in points of the screen it is on.
    static void apply(QWidget* window, const WindowFit& fit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScreenFit(QWidget* window, Fitter fit);
    void fitToScreen();

    QPointer<QWidget> m_window;
    Fitter m_fit;
    // The window's size in points while on a screen of this ratio: what it keeps on the next.
    QSize m_size;
    qreal m_ratio = 0;
    bool m_queued = false;
};

} // namespace tolvane
