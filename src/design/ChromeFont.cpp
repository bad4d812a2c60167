#include "design/ChromeFont.h"

#include "design/BundledFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>
#include <QPaintDevice>
#include <QScreen>
#include <cmath>
#include <optional>

namespace tolvane {

namespace {

QMutex g_faceMutex;
// The face looked up (empty: none), kept until fonts are registered: the lookup lists every
// family, too slow for each paint.
std::optional<QString> g_face;

QString lookUpFace()
{
    for (const QString& name : chromeFaceNames()) {
        if (QFontDatabase::hasFamily(name))
            return name;
    }
    return {};
}

} // namespace

QString chromeFaceFamily()
{
    {
        QMutexLocker lock(&g_faceMutex);
        if (g_face)
            return *g_face;
    }
    const QString face = lookUpFace();
    QMutexLocker lock(&g_faceMutex);
    g_face = face;
    return face;
}

bool isChromeFaceAvailable()
{
    return !chromeFaceFamily().isEmpty();
}

void forgetChromeFace()
{
    QMutexLocker lock(&g_faceMutex);
    g_face.reset();
}

void setFontSizePx(QFont& font, double px, const QPaintDevice* device)
{
    if (px <= 0)
        px = 1;
    if (std::floor(px) == px) {
        font.setPixelSize(int(px));
        return;
    }
    double dpi = 96;
    if (device)
        dpi = device->logicalDpiY();
    else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen())
        dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    font.setPointSizeF(px * 72.0 / dpi);
}

QFont chromeFont(double size)
{
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const QString face = chromeFaceFamily();
    QFont font;
    if (face.isEmpty())
        font.setFamilies({ fixed });
    else
        font.setFamilies({ face, fixed });
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    setFontSizePx(font, size);
    return font;
}

QFont monoFont(double size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    setFontSizePx(font, size);
    return font;
}

} // namespace tolvane
