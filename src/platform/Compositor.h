#pragma once

#include <QObject>

namespace tolvane {

// Whether a compositing manager runs: only then do translucent windows show what lies below
// them, and a window taken off screen leaves a screen grab at once.
class Compositor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isRunning() const = 0;

Q_SIGNALS:
    // On the GUI thread, once per change.
    void runningChanged(bool running);
};

} // namespace tolvane
