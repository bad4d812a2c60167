#include "design/FontMetrics.h"

#include "design/ChromeFont.h"

#include <QFontDatabase>
#include <QMutex>
#include <map>
#include <tuple>

namespace tolvane::FontMetrics {

namespace {

using Key = std::tuple<double, int, bool>;

QFont makeFont(double size, QFont::Weight weight, bool mono)
{
    QFont font;
    if (mono) {
        const QString face = chromeFaceFamily();
        if (!face.isEmpty()) {
            font = QFont(face);
            font.setWeight(QFont::Normal);
        } else {
            font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            font.setWeight(weight);
        }
        font.setStyleHint(QFont::Monospace);
        font.setItalic(false);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setWeight(weight);
    }
    setFontSizePx(font, size);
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
