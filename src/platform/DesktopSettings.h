#pragma once

#include <QObject>
#include <optional>

namespace tolvane {

// The two colour schemes the app paints in.
enum class ColorScheme { light, dark };

// What the desktop says about appearance and motion. Values may arrive after launch (they are
// read without blocking); until then there is no preference and motion is on.
class DesktopSettings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopSettings() override = default;

    // The desktop's preferred scheme; none when it states no preference.
    virtual std::optional<ColorScheme> colorScheme() const = 0;
    // The desktop asks for less motion (reduced motion, or animations switched off).
    virtual bool reduceMotionEnabled() const = 0;

Q_SIGNALS:
    // The scheme or the reduced-motion answer changed.
    void changed();
};

} // namespace tolvane
