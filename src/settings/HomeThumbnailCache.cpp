/*
 * Serves square thumbnails from memory and reads the file only on a miss. image looks under
 * m_lock, releases it for the slow decode and takes it again to store the result, while cached,
 * count and contains never start a decode. After construction, m_images is touched only with the
 * lock held.
 */
#include "settings/HomeThumbnailCache.h"

#include "clipboard/PictureRead.h"
#include "settings/HomeModel.h"

#include <QImageReader>
#include <QMutexLocker>
#include <cmath>

namespace tolvane {

HomeThumbnailCache& HomeThumbnailCache::shared()
{
    static HomeThumbnailCache cache;
    return cache;
}

// Pictures are inserted at a cost of 1 each, so the maximum cost is a number of pictures and not
// of bytes.
HomeThumbnailCache::HomeThumbnailCache() { m_images.setMaxCost(capacity); }

// For a 4000 by 1000 file at side 28 and ratio 2, the target is 56 and the scale 0.056. The reader
// is asked for 224 by 56, and the middle 56 by 56 is cut out, starting at x = 84.
std::optional<QImage> HomeThumbnailCache::decode(const QString& path, qreal side, qreal devicePixelRatio)
{
    QImageReader reader(path);
    const QSize full = reader.size();
    const int target = std::max(1, int(std::ceil(side * devicePixelRatio)));
    QSize scaled;
    if (full.isValid() && full.width() > 0 && full.height() > 0) {
        // The short side to the target; the long side in proportion.
        const double scale = double(target) / std::min(full.width(), full.height());
        // Pictures are only shrunk. One whose short side is already at or below the target leaves
        // the size empty.
        if (scale < 1)
            scaled = QSize(std::max(target, int(std::lround(full.width() * scale))),
                std::max(target, int(std::lround(full.height() * scale))));
    }
    // A sheet of many captures is over the reader's limit when decoded whole.
    QImage image = readPictureScaled(reader, scaled);
    if (image.isNull())
        return std::nullopt;
    if (image.width() != image.height()) {
        const int cut = std::min(image.width(), image.height());
        image = image.copy((image.width() - cut) / 2, (image.height() - cut) / 2, cut, cut);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

std::optional<QImage> HomeThumbnailCache::image(const QString& path, qreal devicePixelRatio)
{
    {
        QMutexLocker lock(&m_lock);
        // Copied while the lock is held, since an insert on another thread may evict and delete
        // the cached object.
        if (const QImage* cached = m_images.object(path))
            return *cached;
    }
    // Decoded outside the lock; a failure is not kept.
    std::optional<QImage> decoded = decode(path, HomeModel::thumbnailSide, devicePixelRatio);
    if (!decoded)
        return std::nullopt;
    QMutexLocker lock(&m_lock);
    // Two threads that miss on the same path may both decode it; the later insert replaces the
    // earlier picture. The cache owns the new object.
    m_images.insert(path, new QImage(*decoded), 1);
    return decoded;
}

std::optional<QImage> HomeThumbnailCache::cached(const QString& path) const
{
    QMutexLocker lock(&m_lock);
    if (const QImage* image = m_images.object(path))
        return *image;
    return std::nullopt;
}

int HomeThumbnailCache::count() const
{
    QMutexLocker lock(&m_lock);
    return int(m_images.count());
}

bool HomeThumbnailCache::contains(const QString& path) const
{
    QMutexLocker lock(&m_lock);
    return m_images.contains(path);
}

} // namespace tolvane
