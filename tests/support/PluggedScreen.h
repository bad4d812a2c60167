#pragma once

#include <QRect>
#include <QString>

class QScreen;

namespace tolvane::test {

// A display plugged in for a test: a screen of the running Qt platform with the given name and
// geometry, unplugged (its QScreen destroyed, as when a cable is pulled) on demand or at the end.
// A primary one is the screen windows are placed on until it goes.
class PluggedScreen {
public:
    PluggedScreen(const QString& name, const QRect& geometry, bool primary = false);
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
