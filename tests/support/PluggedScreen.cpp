#include "support/PluggedScreen.h"

#include <QScreen>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

namespace tolvane::test {

class PluggedScreen::Native final : public QPlatformScreen {
public:
    Native(QString name, QRect geometry) : m_name(std::move(name)), m_geometry(geometry) { }
    QRect geometry() const override { return m_geometry; }
    void setGeometry(const QRect& geometry) { m_geometry = geometry; }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_RGB32; }
    QString name() const override { return m_name; }

private:
    QString m_name;
    QRect m_geometry;
};

PluggedScreen::PluggedScreen(const QString& name, const QRect& geometry, bool primary)
    : m_native(new Native(name, geometry))
{
    QWindowSystemInterface::handleScreenAdded(m_native, primary);
}

PluggedScreen::~PluggedScreen()
{
    unplug();
}

QScreen* PluggedScreen::screen() const
{
    return m_native ? m_native->screen() : nullptr;
}

void PluggedScreen::unplug()
{
    // Destroys the QScreen and the native screen.
    if (m_native)
        QWindowSystemInterface::handleScreenRemoved(std::exchange(m_native, nullptr));
}

void PluggedScreen::setGeometry(const QRect& geometry)
{
    if (!m_native)
        return;
    m_native->setGeometry(geometry);
    QWindowSystemInterface::handleScreenGeometryChange(m_native->screen(), geometry, geometry);
    // Delivered now, like a plug or an unplug.
    QWindowSystemInterface::flushWindowSystemEvents();
}

} // namespace tolvane::test
