#pragma once

#include <QObject>

namespace tolvane {

// Button presses anywhere on the desktop, in this app's windows and in every other: how a
// floating panel that never takes the focus learns of a click outside it. GUI thread only.
class PointerWatch : public QObject {
    Q_OBJECT
public:
    ~PointerWatch() override = default;

    // Counted: presses are reported while at least one watcher wants them.
    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    // The left or right button went down; the pointer's place is the cursor's.
    void buttonPressed();
};

} // namespace tolvane
