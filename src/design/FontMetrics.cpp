#include "design/FontMetrics.h"

#include <QFontDatabase>
#include <QStringList>
#include <map>
#include <QMutex>
#include <cmath>
#include <tuple>

namespace tolvane::FontMetrics {

namespace {

using Key = std::tuple<double, int, bool>;

QFont makeFont(double size, QFont::Weight weight, bool mono)
{
    // The chrome face when it is registered; else the system's fixed-width face.
    QFont font;
    if (mono) {
        const QStringList families = QFontDatabase::families();
        if (families.contains(QStringLiteral("Departure Mono")))
            font = QFont(QStringLiteral("Departure Mono"));
        else
            font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
        font.setItalic(false);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

} // namespace

QFont font(double size, QFont::Weight weight, bool mono)
{
    static QMutex mutex;
    static std::map<Key, QFont> cache;
    const Key key { size, int(weight), mono };
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
    }
    QFont made = makeFont(size, weight, mono);
    QMutexLocker lock(&mutex);
    cache.insert_or_assign(key, made);
    return made;
}

} // namespace tolvane::FontMetrics
