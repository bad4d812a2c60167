#pragma once

#include <QColor>
#include <QObject>
#include <QRect>
#include <optional>

namespace tolvane {

// What the desktop's system tray tells about the colours behind and for its icons.
class TrayAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayAppearance() override = default;

    // The foreground colour the tray asks its icons to draw in; none when it names none.
    virtual std::optional<QColor> trayForeground() const = 0;
    // The mean colour of the screen in a band a few pixels wide just outside the rectangle
    // (global logical coordinates); none when nothing of it can be read.
    virtual std::optional<QColor> colorAround(const QRect& area) const = 0;

Q_SIGNALS:
    // A tray appeared or went, or changed the colours it names; on the GUI thread.
    void changed();
};

} // namespace tolvane
