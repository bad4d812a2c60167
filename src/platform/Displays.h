#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QtGlobal>
#include <functional>
#include <optional>

class QScreen;

namespace tolvane {

// One attached display as the app sees it.
struct DisplayFrame {
    quint32 id = 0; // the stable display id; 0 when it has none
    QRect geometry; // global top-left logical coordinates
    bool primary = false;
    // Device pixels per logical pixel. Qt keeps a screen's native origin as its logical origin and
    // divides only the offset within the screen by this ratio.
    double pixelRatio = 1;

    friend bool operator==(const DisplayFrame&, const DisplayFrame&) = default;
};

// The displays, their identity and the pointer over them. The lists and the pointer come from
// Qt's screens unless an implementation knows better; the identity is the platform's.
class Displays {
public:
    virtual ~Displays() = default;
    // The screen's stable display id (on X11 its RandR output's, or its monitor's); 0 when it has none.
    virtual quint32 displayID(const QScreen* screen) const = 0;

    // The attached displays in the desktop's order. An implementation that lists other displays
    // answers the pointer and the display under it too.
    virtual QList<DisplayFrame> frames() const;
    // The pointer in global top-left coordinates.
    virtual QPointF cursorPosition() const;
    // The display under the pointer, else the one the active window is on, else the primary; none
    // only without displays.
    virtual std::optional<DisplayFrame> displayUnderMouse() const;
    // Whether the left button is held now. Qt knows only the events it has read so far (a press
    // and its release may both be waiting): an implementation asks the display server.
    virtual bool primaryButtonHeld() const;
};

// Of the installed platform's displays; without a displays service, Qt's screens, none with an id:
// every display,
QList<DisplayFrame> displayFrames();
// the display with the id (never for 0),
std::optional<DisplayFrame> displayWithID(quint32 display);
// the primary display (else the first),
std::optional<DisplayFrame> primaryDisplay();
// the display whose frame holds the pointer (top and left edges in, right and bottom out),
std::optional<DisplayFrame> displayAtCursor();
// the display under the pointer with the fallbacks of Displays::displayUnderMouse,
std::optional<DisplayFrame> displayUnderMouse();
// the pointer,
QPointF cursorPosition();
// whether the left button is held now.
bool primaryButtonHeld();

// Calls `changed` on the GUI thread once per burst of display changes (a display added or
// removed, the primary or a geometry changed), for the life of the application. Without an
// application object it does nothing.
void observeDisplayChanges(std::function<void()> changed);

// The installed platform's display id of the screen; 0 for no screen, no platform or no id.
quint32 displayIDOfScreen(const QScreen* screen);
// The index of the first frame that holds the point (global top-left coordinates), or -1. A
// frame holds [left, right) x [top, bottom): a point on an edge shared by two screens belongs to
// the one to its right or below.
qsizetype indexOfFrameContainingPoint(const QList<QRect>& frames, QPointF point);

// Qt's own screens, for the real layer and the doubles that stand on them.
// The screen whose display id is the given one, or none.
QScreen* screenWithDisplayID(quint32 display);
// The first screen whose frame holds the point, or none.
QScreen* screenContainingPoint(QPointF point);
// The screen under the mouse, else the active window's screen, else the primary screen; none
// only without screens.
QScreen* screenUnderMouse();

} // namespace tolvane
