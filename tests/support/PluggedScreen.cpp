#include "support/PluggedScreen.h"

#include <QScreen>
#include <qpa/qplatformcursor.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

namespace tolvane::test {

namespace {

// One pointer over every plugged screen, where QCursor::setPos puts it.
class PluggedCursor final : public QPlatformCursor {
public:
#ifndef QT_NO_CURSOR
    void changeCursor(QCursor*, QWindow*) override { }
#endif
    QPoint pos() const override { return position(); }
    void setPos(const QPoint& pos) override { position() = pos; }
    static QPoint& position()
    {
        static QPoint at;
        return at;
    }
};

} // namespace

class PluggedScreen::Native final : public QPlatformScreen {
public:
    Native(QString name, QRect geometry, qreal ratio) : m_name(std::move(name)), m_geometry(geometry), m_ratio(ratio) { }
    QRect geometry() const override { return m_geometry; }
    // The platform's own scaling, as on a display it reports at ratio 2: the geometry stays in
    // logical pixels.
    qreal devicePixelRatio() const override { return m_ratio; }
    QPlatformCursor* cursor() const override { return &m_cursor; }
    void setGeometry(const QRect& geometry) { m_geometry = geometry; }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_RGB32; }
    QString name() const override { return m_name; }

private:
    QString m_name;
    QRect m_geometry;
    qreal m_ratio;
    mutable PluggedCursor m_cursor;
};

PluggedScreen::PluggedScreen(const QString& name, const QRect& geometry, bool primary, qreal ratio)
    : m_native(new Native(name, geometry, ratio))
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
