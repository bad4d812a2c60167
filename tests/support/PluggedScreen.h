#pragma once

#include <QRect>
#include <QString>

class QScreen;

namespace tolvane::test {

// A display plugged in for a test: a screen of the running Qt platform with the given name and
// geometry, unplugged (its QScreen destroyed, as when a cable is pulled) on demand or at the end.
// A primary one is the screen windows are placed on until it goes. The geometry is in Qt's
// (logical) coordinates; a ratio of 2 draws the windows on it at twice the pixels, as a 2560 ×
// 1600 display at ratio 2 shows a 1280 × 800 desktop. Over a primary plugged screen the pointer
// is where QCursor::setPos puts it.
class PluggedScreen {
public:
    PluggedScreen(const QString& name, const QRect& geometry, bool primary = false, qreal ratio = 1);
    ~PluggedScreen();
    PluggedScreen(const PluggedScreen&) = delete;
    PluggedScreen& operator=(const PluggedScreen&) = delete;

    // Null once unplugged.
    QScreen* screen() const;
    void unplug();
    // A new mode or arrangement: the screen takes the geometry.
    void setGeometry(const QRect& geometry);

private:
    class Native;
    Native* m_native = nullptr;
};

} // namespace tolvane::test
