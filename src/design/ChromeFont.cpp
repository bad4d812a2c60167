/*
 * Builds the chrome and fixed-width fonts and keeps them per thread until the fonts change. Two
 * pieces of state are shared between threads: the face name, guarded by a mutex, and an atomic
 * generation number. A font change clears the name and raises the number; each thread compares
 * that number with its own on its next request and drops its fonts when they differ. FontMetrics
 * keeps its fonts through the same keptFont.
 */
#include "design/ChromeFont.h"

#include "design/BundledFonts.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>
#include <QPaintDevice>
#include <QScreen>
#include <QThread>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace tolvane {

namespace {

QMutex g_faceMutex;
// The face looked up (empty: none), kept until fonts are registered: the lookup lists every
// family, too slow for each paint.
std::optional<QString> g_face;

// Starts at 1 while a thread's own store starts at 0, so the first request on each thread counts
// as a change and reaches watchFontChanges.
std::atomic<quint64> g_generation { 1 };

void fontsChanged()
{
    {
        QMutexLocker lock(&g_faceMutex);
        g_face.reset();
    }
    // Raised only after the face is cleared: a thread that saw the new number first could rebuild
    // with the old face and keep it as current.
    g_generation.fetch_add(1);
}

// The system's fonts change with the theme (windows are told) or the application font; the font
// database when fonts are added or removed.
class FontChangeWatch final : public QObject {
public:
    using QObject::QObject;
    // Returning false lets each event go on to its receiver; the filter only listens.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationFontChange)
            fontsChanged();
        return false;
    }
};

void watchFontChanges()
{
    static std::once_flag once;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without an application the once flag stays unspent, so a later call can still install the
    // watch.
    if (!app)
        return;
    std::call_once(once, [app] {
        const auto install = [app] {
            auto* watch = new FontChangeWatch(app);
            app->installEventFilter(watch);
            QObject::connect(app, &QGuiApplication::fontDatabaseChanged, watch, [] { fontsChanged(); });
        };
        // An event filter and a child object must live in the application's thread, so from
        // another thread the installation is queued to it.
        if (QThread::currentThread() == app->thread())
            install();
        else
            QMetaObject::invokeMethod(app, install, Qt::QueuedConnection);
    });
}

QFont buildChromeFont(double size, int)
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

QFont buildMonoFont(double size, int)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    setFontSizePx(font, size);
    return font;
}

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
    // An empty answer is kept too, so a missing face does not list the families again at each
    // request.
    g_face = face;
    return face;
}

bool isChromeFaceAvailable()
{
    return !chromeFaceFamily().isEmpty();
}

void forgetChromeFace()
{
    fontsChanged();
}

quint64 fontGeneration()
{
    return g_generation.load();
}

QFont detail::keptFont(int kind, double size, int weight, QFont (*build)(double, int))
{
    struct Kept {
        quint64 generation = 0;
        std::map<std::tuple<int, double, int>, QFont> fonts;
    };
    thread_local Kept kept;
    // Read before building: if the fonts change meanwhile, the new font is filed under the old
    // number and dropped at the next request.
    const quint64 now = g_generation.load();
    if (kept.generation != now) {
        watchFontChanges();
        kept.fonts.clear();
        kept.generation = now;
    }
    // kind keeps builders apart when size and weight agree: 0 chrome and 1 mono here, 2 and 3 in
    // FontMetrics.
    const std::tuple key { kind, size, weight };
    const auto it = kept.fonts.find(key);
    if (it != kept.fonts.end())
        return it->second;
    return kept.fonts.emplace(key, build(size, weight)).first->second;
}

void setFontSizePx(QFont& font, double px, const QPaintDevice* device)
{
    if (px <= 0)
        px = 1;
    // setPixelSize takes whole numbers only, so 12.5 goes through points: at 96 dpi, 12.5 * 72 /
    // 96 = 9.375.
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
    return detail::keptFont(0, size, 0, buildChromeFont);
}

QFont monoFont(double size)
{
    return detail::keptFont(1, size, 0, buildMonoFont);
}

} // namespace tolvane
