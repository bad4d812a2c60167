#pragma once

#include "clipboard/ClipboardItem.h"

#include <QDateTime>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace tolvane {

// The hover preview's content: the item's text or picture, where and when it was copied, how
// often, what pasting it does, its pixel size and the pin and delete key hints, on a paper pane
// 320 wide (narrower where the screen has no more room beside the list) with a 2 pt ink border
// and a solid 3 pt shadow to the right and below.
//
// The picture box takes its size from the file header (setItem's imageSize) so the height is
// known before any pixels; the box shows the wash until setImage() brings them. A null image
// (a failed load), an absent or zero size show "Image file is missing." instead.
class ClipboardPreviewPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal contentWidth = 320;
    // The narrowest pane worth showing: beside the longest row label, a copy time still breaks
    // only between its words.
    static constexpr qreal narrowestWidth = 180;
    static constexpr qreal minimumHeight = 120;
    static constexpr qreal maximumHeight = 520;
    static constexpr qreal imageBoxWidth = 296;
    static constexpr qreal imageBoxHeight = 240;
    static constexpr qreal textWithImageBoxHeight = 160;
    static constexpr int textCharacterLimit = 2000;

    explicit ClipboardPreviewPopover(QWidget* parent = nullptr);

    // New content: the item and its picture's size in points (none when missing or unreadable).
    // The pixels are forgotten until setImage().
    void setItem(const ClipboardItem& item, std::optional<QSizeF> imageSize);
    // The decoded picture; a null one means the file could not be read.
    void setImage(const QImage& image);
    // The fixed height of the content pane; none: its natural height.
    void setContentHeight(std::optional<qreal> height);
    // The pane's width, 320 unless narrowed; the content wraps to it and the picture box shrinks.
    void setPaneWidth(qreal width);
    qreal paneWidth() const { return m_paneWidth; }

    const ClipboardItem& item() const { return m_item; }
    std::optional<qreal> contentHeight() const { return m_height; }
    // The height the content takes unclipped, for the current item and picture size.
    qreal naturalHeight() const;
    // The natural height rounded up to a whole point and kept within 120…520.
    qreal clampedHeight() const { return clampHeight(naturalHeight()); }
    static qreal clampHeight(qreal natural);
    // Pane plus shadow: (width + 3) × (height + 3).
    QSize sizeHint() const override;

    // What the preview shows as the item's text: its text, else its title; over 2000 characters
    // the first 2000 and "…".
    static QString previewText(const ClipboardItem& item);
    // The picture's size in the box (296 wide, or boxWidth, 240 high or 160 for a text with a
    // picture), never enlarged, each side rounded and at least 1; none when a side is not positive.
    static std::optional<QSize> fittedImageSize(QSizeF image, bool textWithImage, qreal boxWidth = imageBoxWidth);
    // The locale's date with an abbreviated month and its time with seconds.
    static QString dateText(const QDateTime& date, const QLocale& locale = QLocale());
    // The value of the "Application:" row.
    static QString applicationText(const ClipboardItem& item);
    // The labels and values of the rows under the rule, in order.
    QList<std::pair<QString, QString>> metadataRows() const;
    // Where the picture box sits in the widget; empty when the item shows none or it is missing.
    QRectF imageRect() const;
    // The picture is missing: the line of text stands in its place.
    bool showsMissingImage() const;
    // A text of the item is shown, and how many lines of it.
    int textLineCount() const;
    // The last text line ends in "…": the text did not fit its lines.
    bool textTruncated() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        qreal top = 0;
    };
    struct Block {
        enum Kind { image, missingImage, text, rule, row, pinHint, deleteHint };
        explicit Block(Kind kind) : kind(kind) { }
        Kind kind;
        qreal top = 0;
        qreal height = 0;
        QList<Line> lines; // text, row values, hints
        QString label; // row label
        qreal valueX = 0;
        QRectF imageRect;
        bool truncated = false;
    };
    bool showsImageSection() const;
    void relayout();
    QList<Block> m_blocks;
    qreal m_natural = 0;

    ClipboardItem m_item;
    std::optional<QSizeF> m_imageSize;
    QImage m_image;
    bool m_imageFailed = false;
    std::optional<qreal> m_height;
    qreal m_paneWidth = contentWidth;
};

} // namespace tolvane
