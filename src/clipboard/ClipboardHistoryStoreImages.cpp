// The store's pictures: full images for the hover preview and thumbnails for the rows.
#include "clipboard/ClipboardHistoryStore.h"

#include "clipboard/PictureRead.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <QtConcurrent>
#include <cmath>

namespace tolvane {

namespace {

// Above the pool's default, so thumbnails of visible rows go before other background work.
constexpr int kThumbnailPriority = 1;

// Decodes within Qt's image allocation limit; a picture above it answers null.
QImage decodeFull(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

// Decodes upright within a box of pixels (never enlarged); without a box, at full size.
QImage decodeWithin(const QString& path, QSize box)
{
    if (!box.isValid())
        return decodeFull(path);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty() || box.isEmpty())
        return {};
    // The scaled size applies before the orientation.
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        box.transpose();
    QSize scaled = stored;
    if (stored.width() > box.width() || stored.height() > box.height()) {
        scaled = stored.scaled(box, Qt::KeepAspectRatio);
        scaled = QSize(std::max(1, scaled.width()), std::max(1, scaled.height()));
    }
    return readPictureScaled(reader, scaled);
}

QString imageCacheKey(const QString& fileName, QSize box)
{
    if (!box.isValid())
        return fileName;
    return fileName + QLatin1Char('@') + QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height());
}

} // namespace

QString ClipboardHistoryStore::thumbnailKey(const QString& fileName, double maxHeight)
{
    return fileName + QLatin1Char('@') + QString::number(qint64(std::trunc(maxHeight)));
}

QImage ClipboardHistoryStore::image(const ClipboardItem& item)
{
    const QString path = imagePath(item);
    if (path.isEmpty())
        return {};
    if (const QImage* cached = m_imageCache.object(*item.imageFileName))
        return *cached;
    const QImage decoded = decodeFull(path);
    if (!decoded.isNull())
        m_imageCache.insert(*item.imageFileName, new QImage(decoded));
    return decoded;
}

QFuture<QImage> ClipboardHistoryStore::loadImage(const ClipboardItem& item, QSize box)
{
    const QString path = imagePath(item);
    if (path.isEmpty())
        return QtFuture::makeReadyFuture(QImage());
    const QString name = imageCacheKey(*item.imageFileName, box);
    if (const QImage* cached = m_imageCache.object(name))
        return QtFuture::makeReadyFuture(QImage(*cached));
    return QtConcurrent::run([path, box] { return decodeWithin(path, box); }).then(this, [this, name](QImage decoded) {
        if (!decoded.isNull())
            m_imageCache.insert(name, new QImage(decoded));
        return decoded;
    });
}

QFuture<QImage> ClipboardHistoryStore::thumbnail(const ClipboardItem& item, double maxHeight)
{
    const QString path = imagePath(item);
    if (path.isEmpty() || !std::isfinite(maxHeight) || maxHeight <= 0)
        return QtFuture::makeReadyFuture(QImage());
    const QString key = thumbnailKey(*item.imageFileName, maxHeight);
    if (const QImage* cached = m_thumbnailCache.object(key))
        return QtFuture::makeReadyFuture(QImage(*cached));
    const ThumbnailRequest request { path, maxHeight, key };
    return QtConcurrent::task([request] { return renderThumbnail(request); })
        .withPriority(kThumbnailPriority)
        .spawn()
        .then(this, [this, key](QImage rendered) {
            // Overlapping requests for one key each render; the last one leaves its equal image.
            if (!rendered.isNull())
                m_thumbnailCache.insert(key, new QImage(rendered));
            return rendered;
        });
}

QImage ClipboardHistoryStore::cachedThumbnail(const QString& key) const
{
    const QImage* cached = m_thumbnailCache.object(key);
    return cached ? *cached : QImage();
}

QImage ClipboardHistoryStore::renderThumbnail(const ThumbnailRequest& request)
{
    QImageReader reader(request.path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid())
        return {};
    // Two pixels per point of the shown height, never enlarged. The scaled size applies before
    // the orientation, so a quarter turn measures the height on the stored width.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const double shownHeight = turned ? stored.width() : stored.height();
    const double scale = shownHeight > 0 ? std::min(1.0, 2 * request.maxHeight / shownHeight) : 1.0;
    QSize scaled = stored;
    if (scale < 1)
        scaled = QSize(std::max(1, int(std::lround(stored.width() * scale))), std::max(1, int(std::lround(stored.height() * scale))));
    QImage image = readPictureScaled(reader, scaled);
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(2);
    return image;
}

} // namespace tolvane
