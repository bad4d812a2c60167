#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QString>
#include <optional>

namespace tolvane {

// The recent rows' thumbnails, decoded once per file: at most 64, keyed by path, each decoded at
// the thumbnail's size (the short side 28 pt at the pixel ratio, aspect kept) and cut square
// from its centre. A file that cannot be read is not remembered, so the next redraw tries again.
// A sheet rewritten under the same name keeps its cached picture. Any thread.
class HomeThumbnailCache {
public:
    static constexpr int capacity = 64;

    static HomeThumbnailCache& shared();
    HomeThumbnailCache();

    std::optional<QImage> image(const QString& path, qreal devicePixelRatio);
    // The picture already decoded for that path, without touching the file.
    std::optional<QImage> cached(const QString& path) const;
    // The picture for a square of that side, from the file; none when unreadable.
    static std::optional<QImage> decode(const QString& path, qreal side, qreal devicePixelRatio);

    int count() const;
    bool contains(const QString& path) const;

private:
    mutable QMutex m_lock;
    QCache<QString, QImage> m_images;
};

} // namespace tolvane
