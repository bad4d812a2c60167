#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

class QPainter;

namespace tolvane {

class ClipboardHistoryStore;
struct ClipboardItem;

// The pictures of the history list's rows. One per panel, shared by every row the delegate
// paints; GUI thread only.
//
// How the row delegate uses it:
// - paint(painter, box, item, fitsBox) from its paint(): box is maxWidth × maxHeight at the
//   picture's place. A known picture (answered earlier, or in the store's thumbnail cache) paints
//   at once; otherwise the placeholder paints and a thumbnail of maxHeight is requested from the
//   store. The answer comes back through answered(item id): repaint that row. It answers the
//   width it took, so sizeHint() can use size() with the same arguments.
// - A row whose item now names another image file asks again under the new name; an answer for
//   the old name never reaches that row.
// - panelOpened() from the panel's show: each key (file name and height) is asked at most once
//   per opening, so a file that answers nothing keeps its placeholder without a repaint loop.
class ClipboardThumbnail : public QObject {
    Q_OBJECT
public:
    explicit ClipboardThumbnail(ClipboardHistoryStore& store, QObject* parent = nullptr);

    // Row mode places the placeholder 48 wide.
    static constexpr qreal placeholderRowWidth = 48;

    // The picture known for the item at the height: the answer this opening received, else the
    // store's cache; null when neither has one (or the item has no image file).
    QImage picture(const ClipboardItem& item, qreal maxHeight) const;
    // The size the view takes now: fitted mode the whole box; row mode maxHeight high and as wide
    // as the picture (the placeholder 48).
    QSizeF size(const ClipboardItem& item, qreal maxWidth, qreal maxHeight, bool fitsBox) const;
    // Paints the picture or the placeholder in the box and asks for a missing thumbnail. Answers
    // the width taken from the box's left edge.
    qreal paint(QPainter& painter, const QRectF& box, const ClipboardItem& item, bool fitsBox);
    // Asks the store for the thumbnail unless one is known or the key was asked this opening.
    void request(const ClipboardItem& item, qreal maxHeight);
    // Forgets the answers of the last opening.
    void panelOpened();

    // Where a picture of the logical size lands in the box: fitted mode aspect-fit and centred;
    // row mode aspect-fit within the box, at the leading edge, centred vertically.
    static QRectF pictureRect(QSizeF picture, const QRectF& box, bool fitsBox);
    // The placeholder's rectangle in the box.
    static QRectF placeholderRect(const QRectF& box, bool fitsBox);
    // A wash with a 1 pt rule border inside it.
    static void paintPlaceholder(QPainter& painter, const QRectF& rect);

    // Requests sent to the store since construction (for tests and the perf probe).
    int requestCount() const { return m_requests; }

Q_SIGNALS:
    // A requested thumbnail answered (present or not): the row of this item repaints.
    void answered(const QUuid& itemId);

private:
    ClipboardHistoryStore& m_store;
    // What each key answered this opening; a null image is an answer of nothing.
    QHash<QString, QImage> m_answers;
    QSet<QString> m_inFlight;
    // The key each row last asked for, so an answer reaches only the rows still showing its file.
    QHash<QUuid, QString> m_wanted;
    quint64 m_opening = 0;
    int m_requests = 0;
};

} // namespace tolvane
