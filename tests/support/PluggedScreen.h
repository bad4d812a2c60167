#pragma once

#include <QRect>
#include <QString>

class QScreen;

namespace tolvane::test {

// A display plugged in for a test: a screen of the running Qt platform with the given name and
// geometry, unplugged (its QScreen destroyed, as when a cable is pulled) on demand or at the end.
class PluggedScreen {
public:
    PluggedScreen(const QString& name, const QRect& geometry);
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
