#include "design/InkSymbol.h"

#include "app/Logger.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <atomic>
#include <cmath>
#include <utility>

namespace tolvane::InkSymbol {

namespace {

struct Table {
    QStringList names;
    QHash<QString, QString> lucide;
};

// Lines "<name><tab><lucide name>"; blank lines and "#" comments skipped.
const Table& table()
{
    static const Table loaded = [] {
        Table t;
        QFile file(QStringLiteral(":/design/symbols.tsv"));
        if (!file.open(QIODevice::ReadOnly)) {
            logs::design.error(QStringLiteral("symbol table missing from the resources"));
            return t;
        }
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString& raw : lines) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList fields = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
            if (fields.size() != 2) {
                logs::design.error(QStringLiteral("symbol table: bad line \"%1\"").arg(line));
                continue;
            }
            if (!t.lucide.contains(fields[0]))
                t.names.append(fields[0]);
            t.lucide.insert(fields[0], fields[1]);
        }
        return t;
    }();
    return loaded;
}

std::atomic<int> g_unknown { 0 };
QMutex g_mutex;
QSet<QString> g_reported; // names already logged, once each
QHash<QString, QImage> g_images; // rendered, by name, pixel size and tint

void reportOnce(const QString& name, const QString& message)
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_reported.contains(name))
            return;
        g_reported.insert(name);
    }
    logs::design.error(message);
}

void paintPlaceholder(QPainter& painter, const QRectF& rect, const QColor& tint)
{
    const qreal width = std::max<qreal>(1, std::min(rect.width(), rect.height()) / 12);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tint, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    painter.restore();
}

QImage render(const QString& path, QSize pixels, const QColor& tint)
{
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QPainter painter(&out);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // The icons stroke in "currentColor"; whatever that became, the tint replaces it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), tint);
    return out;
}

} // namespace

std::optional<QString> lucideName(const QString& name)
{
    const auto& t = table();
    const auto it = t.lucide.constFind(name);
    if (it == t.lucide.constEnd())
        return std::nullopt;
    return *it;
}

QStringList names()
{
    return table().names;
}

QString resourcePath(const QString& name)
{
    const auto lucide = lucideName(name);
    return lucide ? QStringLiteral(":/symbols/%1.svg").arg(*lucide) : QString();
}

bool hasArt(const QString& name)
{
    const QString path = resourcePath(name);
    return !path.isEmpty() && QFile::exists(path);
}

QImage image(const QString& name, QSizeF size, qreal devicePixelRatio, const QColor& tint)
{
    const QSize pixels(std::max(1, int(std::lround(size.width() * devicePixelRatio))),
        std::max(1, int(std::lround(size.height() * devicePixelRatio))));
    const QString path = resourcePath(name);
    QImage out;
    if (path.isEmpty()) {
        ++g_unknown;
        reportOnce(name, QStringLiteral("no symbol named \"%1\" in the symbol table").arg(name));
    } else if (!QFile::exists(path)) {
        reportOnce(name, QStringLiteral("symbol \"%1\" has no art (%2): run scripts/setup").arg(name, path));
    } else {
        const QString key = QStringLiteral("%1|%2x%3|%4").arg(name).arg(pixels.width()).arg(pixels.height()).arg(tint.rgba());
        {
            QMutexLocker lock(&g_mutex);
            const auto it = g_images.constFind(key);
            if (it != g_images.constEnd())
                out = *it;
        }
        if (out.isNull()) {
            out = render(path, pixels, tint);
            if (out.isNull())
                reportOnce(name, QStringLiteral("symbol \"%1\": %2 does not load").arg(name, path));
            QMutexLocker lock(&g_mutex);
            // A handful of sizes and tints are in use; a runaway caller must not grow it forever.
            if (g_images.size() >= 512)
                g_images.clear();
            g_images.insert(key, out);
        }
    }
    if (out.isNull()) {
        out = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paintPlaceholder(painter, QRectF(QPointF(0, 0), QSizeF(pixels)), tint);
    }
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& tint)
{
    const QImage picture = image(name, rect.size(), painter.device() ? painter.device()->devicePixelRatioF() : 1.0, tint);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, picture);
    painter.restore();
}

int unknownNameCount()
{
    return g_unknown.load();
}

} // namespace tolvane::InkSymbol
