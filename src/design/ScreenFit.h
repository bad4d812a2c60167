#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace tolvane {

// Where a top-level window stands on a screen and how far it may be resized. Global points.
struct WindowFit {
    QRect frame;
    QSize minimum { 0, 0 };
    QSize maximum { QWIDGETSIZE_MAX, QWIDGETSIZE_MAX };
};

// Fits a shown top-level window to the screen it is moved to (by the window manager, a drag by
// its title strip). Qt (6.4, xcb) leaves such a window at its old size in device pixels and its
// size hints with it, so on a screen of another ratio it would come out at half or twice its
// size in points; the new screen may be smaller than the old one; and the window manager drops
// a dragged window where the pointer holds it, at the old ratio's offset, partly off the screen.
//
// When Qt takes the window onto another screen, it is fitted there at once (also while it is
// still being dragged, so it draws at the new ratio). When a move ends (the button is up), the
// window stands fitted on the screen it was moved to: the one that holds its centre, or, when
// none does (a large window dragged onto a small screen), the one under the pointer if the
// pointer is on the window.
class ScreenFit final : public QObject {
public:
    // Handed the frame the window had in points, with its top-left where it now stands in the
    // screen's points, and the available area of that screen.
    using Fitter = std::function<WindowFit(const QRect& frame, const QRect& available)>;

    // Keeps the window fitted by `fit` from now on; a later call replaces the fitter.
    static void keep(QWidget* window, Fitter fit);
    // Gives the window its limits, size and place now, in points of the screen the frame is on.
    static void apply(QWidget* window, const WindowFit& fit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScreenFit(QWidget* window, Fitter fit);
    void watchHandle();
    void queueSettle();
    void settle();
    void fitTo(QScreen* screen);
    QScreen* droppedOn() const;

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    Fitter m_fit;
    // The window's size in points as last given (by its first show or the user): what it keeps
    // on the next screen, as far as that screen allows.
    QSize m_size;
    // The size the last fit gave it, which may be smaller than m_size.
    QSize m_fitted;
    qreal m_ratio = 0;
    // The screen the window last came to rest on.
    QPointer<QScreen> m_restScreen;
    bool m_screenChanged = false;
    // Moved while the button is held (a drag the window manager has): the release places it.
    bool m_awaitingRelease = false;
    bool m_fittedWhileDragged = false;
    bool m_queued = false;
};

} // namespace tolvane
