/*
 * Draws row pictures from what is already known and asks the store for the rest. paint() looks the
 * picture up; on a miss it draws the placeholder and calls request(), whose continuation keeps the
 * answer and emits answered() for the rows waiting on that key, so that their next paint finds it.
 * panelOpened() starts a new round, in which a key that answered nothing may be asked again.
 */
#include "clipboard/panel/ClipboardThumbnail.h"

#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/ClipboardItem.h"
#include "design/DesignTokens.h"
#include "design/InkPaint.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>

namespace tolvane {

ClipboardThumbnail::ClipboardThumbnail(ClipboardHistoryStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
}

QImage ClipboardThumbnail::picture(const ClipboardItem& item, qreal maxHeight) const
{
    if (!item.imageFileName)
        return {};
    const QString key = ClipboardHistoryStore::thumbnailKey(*item.imageFileName, maxHeight);
    const auto answer = m_answers.constFind(key);
    // A null answer falls through to the store's cache, so a thumbnail that arrived there later
    // still shows.
    if (answer != m_answers.constEnd() && !answer->isNull())
        return *answer;
    return m_store.cachedThumbnail(key);
}

QSizeF ClipboardThumbnail::size(const ClipboardItem& item, qreal maxWidth, qreal maxHeight, bool fitsBox) const
{
    const QRectF box(0, 0, maxWidth, maxHeight);
    const QImage image = picture(item, maxHeight);
    if (image.isNull())
        return placeholderRect(box, fitsBox).size();
    if (fitsBox)
        return box.size();
    return { pictureRect(image.deviceIndependentSize(), box, false).width(), maxHeight };
}

qreal ClipboardThumbnail::paint(QPainter& painter, const QRectF& box, const ClipboardItem& item, bool fitsBox)
{
    const QImage image = picture(item, box.height());
    if (image.isNull()) {
        const QRectF placeholder = placeholderRect(box, fitsBox);
        paintPlaceholder(painter, placeholder);
        request(item, box.height());
        return placeholder.width();
    }
    const QRectF target = pictureRect(image.deviceIndependentSize(), box, fitsBox);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Intersecting keeps the clip the caller has already set; replacing it could let a row paint
    // outside its view.
    painter.setClipRect(box, Qt::IntersectClip);
    painter.drawImage(target, image);
    painter.restore();
    return fitsBox ? box.width() : target.width();
}

void ClipboardThumbnail::request(const ClipboardItem& item, qreal maxHeight)
{
    // Without a file there is nothing to ask: the placeholder stays.
    if (!item.imageFileName)
        return;
    const QString key = ClipboardHistoryStore::thumbnailKey(*item.imageFileName, maxHeight);
    // Recorded before the early return, so a second row with the same file joins a request already
    // in flight and is told of its answer too.
    m_wanted.insert(item.id, key);
    if (m_answers.contains(key) || m_inFlight.contains(key) || !m_store.cachedThumbnail(key).isNull())
        return;
    m_inFlight.insert(key);
    ++m_requests;
    const quint64 opening = m_opening;
    QPointer<ClipboardThumbnail> self(this);
    m_store.thumbnail(item, maxHeight).then(this, [self, key, opening](const QImage& image) {
        // An answer from an earlier opening must not clear the in-flight mark of a key that the
        // new opening has asked for again.
        if (!self || self->m_opening != opening)
            return;
        self->m_inFlight.remove(key);
        self->m_answers.insert(key, image);
        // The ids are gathered before any signal goes out: a slot that paints at once reaches
        // request(), which inserts into m_wanted and would upset the walk over it.
        QList<QUuid> rows;
        for (auto it = self->m_wanted.constBegin(); it != self->m_wanted.constEnd(); ++it) {
            if (it.value() == key)
                rows << it.key();
        }
        for (const QUuid& id : rows)
            Q_EMIT self->answered(id);
    });
}

void ClipboardThumbnail::panelOpened()
{
    ++m_opening;
    m_answers.clear();
    m_inFlight.clear();
    m_wanted.clear();
}

QRectF ClipboardThumbnail::pictureRect(QSizeF picture, const QRectF& box, bool fitsBox)
{
    if (picture.width() <= 0 || picture.height() <= 0 || box.width() <= 0 || box.height() <= 0)
        return { box.topLeft(), QSizeF(0, 0) };
    // Scales up as well as down. A 200 × 100 picture in a 100 × 80 box becomes 100 × 50, with 15
    // left free above and below.
    const QSizeF fitted = picture.scaled(box.size(), Qt::KeepAspectRatio);
    const qreal y = box.top() + (box.height() - fitted.height()) / 2;
    const qreal x = fitsBox ? box.left() + (box.width() - fitted.width()) / 2 : box.left();
    return { QPointF(x, y), fitted };
}

QRectF ClipboardThumbnail::placeholderRect(const QRectF& box, bool fitsBox)
{
    return { box.topLeft(), QSizeF(fitsBox ? box.width() : placeholderRowWidth, box.height()) };
}

void ClipboardThumbnail::paintPlaceholder(QPainter& painter, const QRectF& rect)
{
    InkPaint::fill(painter, rect, 0, Ink::wash.current());
    InkPaint::strokeInside(painter, rect, 0, 1, Ink::rule.current());
}

} // namespace tolvane
