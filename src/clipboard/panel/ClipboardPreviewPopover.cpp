/*
 * Lays a clipboard item out as a column of blocks (picture, text, details, key hints) and paints
 * it on a paper pane with an offset shadow. A new item, picture or width rebuilds the whole column
 * and its natural height; painting and the queries only read the result. Text is wrapped during
 * that rebuild and not while painting, because the height depends on the number of lines. The
 * pane's height is set separately and moves no block, so the item and width go in first, the
 * height is measured, and the chosen height is set last.
 */
#include "clipboard/panel/ClipboardPreviewPopover.h"

#include "clipboard/ClipboardHistoryController.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkGlyphString.h"
#include "design/InkPaint.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <cmath>

namespace tolvane {

namespace {

constexpr qreal kPadding = Ink::space12;
constexpr qreal kSpacing = Ink::space8;
// The horizontal gap between a row's label and its value; the rows themselves stand kSpacing apart
// like other blocks.
constexpr qreal kRowSpacing = 4;
constexpr int kTextLines = 22;
constexpr int kTextWithImageLines = 8;
constexpr qreal kHintSize = 10;

QFont textFont() { return chromeFont(11); }
QFont rowFont() { return chromeFont(10); }

const QString kEllipsis = QStringLiteral("\u2026");

// The text wrapped to the width, at most maxLines lines (0: no limit); a text that needs more
// ends its last line in "…". Answers the lines and whether it was cut.
std::pair<QStringList, bool> wrapped(const QString& text, const QFont& font, qreal width, int maxLines)
{
    // A text layout breaks only at a line separator: each line end becomes one, in place so the
    // lines keep their offsets into the text (a Windows line end breaks once, at its \n).
    QString laidOut = text;
    for (qsizetype i = 0; i < laidOut.size(); ++i) {
        const QChar c = laidOut.at(i);
        if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && (i + 1 == laidOut.size() || laidOut.at(i + 1) != QLatin1Char('\n'))))
            laidOut[i] = QChar::LineSeparator;
    }
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool cut = false;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line past the limit proves that the text goes on: with a limit of 22, the 23rd valid
        // line is dropped and sets the cut.
        if (maxLines > 0 && lines.size() == maxLines) {
            cut = true;
            break;
        }
        // Taken from the original text by offset, so the piece keeps its own line end characters.
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (cut && !lines.isEmpty()) {
        // The last line shown takes the rest of the text, cut at the width with the ellipsis.
        qsizetype start = 0;
        // The kept lines still hold their line ends, so their sizes add up to the last line's
        // offset. For "one", "two" and "three" on separate lines and a limit of 2, start is 4 and
        // the rest becomes "two three".
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            start += lines[i].size();
        QString rest = text.mid(start);
        rest.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        const QFontMetricsF metrics(font);
        // A text that fits comes back unchanged, without an ellipsis, which is the case handled
        // next.
        QString last = metrics.elidedText(rest, Qt::ElideRight, width);
        if (!last.endsWith(kEllipsis)) {
            // The rest fits once its line breaks are gone: still mark the cut.
            last = rest + kEllipsis;
            if (metrics.horizontalAdvance(last) > width)
                last = metrics.elidedText(last, Qt::ElideRight, width);
        }
        lines.last() = last;
    }
    // The line ends may go only now, after the offset sum above has counted them.
    for (QString& line : lines) {
        while (!line.isEmpty() && (line.back() == QLatin1Char('\n') || line.back() == QLatin1Char('\r')
                                      || line.back() == QChar::LineSeparator || line.back() == QChar::ParagraphSeparator))
            line.chop(1);
    }
    return { lines, cut };
}

qreal lineHeight(const QFont& font) { return QFontMetricsF(font).lineSpacing(); }

// The locale's long date without the weekday and with the abbreviated month, and its long time
// without the zone: the date a person reads, with the seconds that tell two copies apart.
QString previewPattern(const QLocale& locale)
{
    // A format of "dddd, MMMM d, yyyy" loses its weekday with the punctuation after it and ends as
    // "MMM d, yyyy". Four letters are matched, so the day of the month stays.
    QString date = locale.dateFormat(QLocale::LongFormat);
    date.remove(QRegularExpression(QStringLiteral("d{4}[,.\\s]*")));
    date.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    QString time = locale.timeFormat(QLocale::LongFormat);
    // Locales differ in where the zone stands, so it is removed at the end and at the start, with
    // or without brackets: "h:mm:ss AP t" becomes "h:mm:ss AP".
    time.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?$")));
    time.remove(QRegularExpression(QStringLiteral("^\\(?t+\\)?\\s*")));
    return date.trimmed() + QLatin1Char(' ') + time.trimmed();
}

} // namespace

ClipboardPreviewPopover::ClipboardPreviewPopover(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // Gives the blocks and the natural height their values before a first item is set.
    relayout();
}

void ClipboardPreviewPopover::setItem(const ClipboardItem& item, std::optional<QSizeF> imageSize)
{
    m_item = item;
    m_imageSize = imageSize;
    // The old pixels must go with their item, or they would be drawn in the new item's box until
    // its own arrive.
    m_image = QImage();
    m_imageFailed = false;
    relayout();
}

void ClipboardPreviewPopover::setImage(const QImage& image)
{
    m_image = image;
    // A null image turns the picture's box into a one-line message. The natural height changes
    // with it, so the owner has to measure again.
    m_imageFailed = image.isNull();
    relayout();
}

void ClipboardPreviewPopover::setPaneWidth(qreal width)
{
    // The panel controller sets the full width again at each layout, so an unchanged width skips
    // the rewrapping.
    if (width == m_paneWidth)
        return;
    m_paneWidth = width;
    relayout();
}

void ClipboardPreviewPopover::setContentHeight(std::optional<qreal> height)
{
    // The blocks keep their places; only the pane around them grows or shrinks. Without a value
    // the natural height is used.
    m_height = height;
    updateGeometry();
    update();
}

QString ClipboardPreviewPopover::previewText(const ClipboardItem& item)
{
    // A text that is present but empty stays empty and gets no block; the title stands in only
    // when there is no text at all.
    QString text = item.text ? *item.text : item.displayTitle();
    // Cutting before the wrapping bounds the layout work for a huge text. The limit counts UTF-16
    // units, and the ellipsis comes on top of it.
    if (text.size() > textCharacterLimit) {
        // Never leave half of a surrogate pair at the cut.
        qsizetype cut = textCharacterLimit;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + kEllipsis;
    }
    return text;
}

std::optional<QSize> ClipboardPreviewPopover::fittedImageSize(QSizeF image, bool textWithImage, qreal boxWidth)
{
    const qreal boxHeight = textWithImage ? textWithImageBoxHeight : imageBoxHeight;
    // The tests are negated so that NaN is refused along with zero and negative sizes.
    if (!(image.width() > 0) || !(image.height() > 0) || !(boxWidth > 0))
        return std::nullopt;
    // The 1.0 keeps a small picture from being enlarged. A 1600 × 800 picture in a 400 × 300 box
    // gets min(1, 0.25, 0.375) = 0.25 and becomes 400 × 200; one of 4000 × 2 would round to a
    // height of 0 and is held at 1.
    const qreal scale = std::min({ 1.0, boxWidth / image.width(), boxHeight / image.height() });
    return QSize(std::max(1, int(std::round(image.width() * scale))), std::max(1, int(std::round(image.height() * scale))));
}

QString ClipboardPreviewPopover::dateText(const QDateTime& date, const QLocale& locale)
{
    // Building a pattern takes several regular expressions and each relayout formats two dates, so
    // the default locale's pattern is built once and kept.
    static const QString systemPattern = previewPattern(QLocale());
    const QString pattern = locale == QLocale() ? systemPattern : previewPattern(locale);
    return locale.toString(date.toLocalTime(), pattern);
}

QString ClipboardPreviewPopover::applicationText(const ClipboardItem& item)
{
    // An empty name counts as no name.
    if (item.applicationName && !item.applicationName->isEmpty())
        return *item.applicationName;
    if (item.source == ClipboardItemSource::pasteboard)
        return QStringLiteral("Copied");
    return ClipboardHistoryController::productName;
}

QList<std::pair<QString, QString>> ClipboardPreviewPopover::metadataRows() const
{
    QList<std::pair<QString, QString>> rows {
        { QStringLiteral("Application:"), applicationText(m_item) },
        { QStringLiteral("First copy time:"), dateText(m_item.firstCopiedAt) },
        { QStringLiteral("Last copy time:"), dateText(m_item.lastCopiedAt) },
        { QStringLiteral("Number of copies:"), QString::number(m_item.copyCount) },
    };
    if (m_item.isTextWithImage()) {
        if (m_item.source == ClipboardItemSource::transcript) {
            rows.append({ QStringLiteral("Contents:"), QStringLiteral("collage + words") });
            rows.append({ QStringLiteral("Paste:"), QStringLiteral("picture, then words") });
        } else {
            rows.append({ QStringLiteral("Contents:"), QStringLiteral("text + image") });
        }
    }
    // These numbers come from the item and not from the file, so the row appears even when the
    // picture is missing.
    if (m_item.imageWidth && m_item.imageHeight) {
        rows.append({ QStringLiteral("Dimensions:"),
            QStringLiteral("%1 \u00D7 %2").arg(*m_item.imageWidth).arg(*m_item.imageHeight) });
    }
    return rows;
}

bool ClipboardPreviewPopover::showsImageSection() const
{
    // An item that is a file shows no picture section even if it has an image file name. The panel
    // controller tests the same before it reads a header, so the two conditions have to change
    // together.
    return m_item.kind != ClipboardPayloadKind::fileURL && m_item.imageFileName.has_value();
}

void ClipboardPreviewPopover::relayout()
{
    m_blocks.clear();
    const qreal innerWidth = m_paneWidth - 2 * kPadding;
    qreal y = kPadding;
    // Blocks are built with positions relative to their own top and moved into the pane's
    // coordinates here. The gap goes before each block but the first, so none trails after the
    // last.
    auto add = [&](Block block) {
        if (!m_blocks.isEmpty())
            y += kSpacing;
        block.top = y;
        for (Line& line : block.lines)
            line.top += y;
        block.imageRect.translate(0, y);
        y += block.height;
        m_blocks.append(std::move(block));
    };

    if (showsImageSection()) {
        const auto fitted = m_imageSize
            ? fittedImageSize(*m_imageSize, m_item.isTextWithImage(), std::min(imageBoxWidth, innerWidth))
            : std::nullopt;
        // The box stands as soon as the size is known, so arriving pixels move nothing. The
        // message takes its place when there is no usable size or the decoding failed.
        if (fitted && !m_imageFailed) {
            Block block(Block::image);
            block.height = fitted->height();
            // Centred in the inner width: a picture 200 wide in 300 starts 50 past the padding.
            block.imageRect = QRectF(kPadding + (innerWidth - fitted->width()) / 2, 0, fitted->width(), fitted->height());
            add(block);
        } else {
            Block block(Block::missingImage);
            block.height = lineHeight(textFont());
            block.lines = { Line { QStringLiteral("Image file is missing."), 0 } };
            add(block);
        }
    }

    const QString text = previewText(m_item);
    if (m_item.kind != ClipboardPayloadKind::image && !text.isEmpty()) {
        const auto [lines, cut] = wrapped(text, textFont(), innerWidth, m_item.isTextWithImage() ? kTextWithImageLines : kTextLines);
        Block block(Block::text);
        const qreal step = lineHeight(textFont());
        for (qsizetype i = 0; i < lines.size(); ++i)
            block.lines.append(Line { lines[i], i * step });
        block.height = lines.size() * step;
        block.truncated = cut;
        add(block);
    }

    Block rule(Block::rule);
    rule.height = 1;
    add(rule);

    const QFontMetricsF rowMetrics(rowFont());
    const qreal rowStep = lineHeight(rowFont());
    for (const auto& [label, value] : metadataRows()) {
        Block block(Block::row);
        block.label = label;
        // Rounded up to a whole pixel: a label 92.3 wide counts as 93, and its value starts 97
        // past the padding.
        const qreal labelWidth = std::ceil(rowMetrics.horizontalAdvance(label));
        block.valueX = kPadding + labelWidth + kRowSpacing;
        // The floor of 1 keeps the wrap width positive when the label takes all the room. The
        // limit of 0 lets a long value take as many lines as it needs.
        const QStringList lines = wrapped(value, rowFont(), std::max(1.0, innerWidth - labelWidth - kRowSpacing), 0).first;
        for (qsizetype i = 0; i < lines.size(); ++i)
            block.lines.append(Line { lines[i], i * rowStep });
        // A value without lines still takes one line's height, which its label needs.
        block.height = std::max<qreal>(1, lines.size()) * rowStep;
        add(block);
    }

    Block pin(Block::pinHint);
    pin.lines = { Line { m_item.pinned ? QStringLiteral("Press \u2325P to unpin.") : QStringLiteral("Press \u2325P to pin."), 0 } };
    pin.height = rowStep;
    add(pin);

    Block erase(Block::deleteHint);
    erase.lines = { Line { QStringLiteral("Press \u2325\u232B to delete."), 0 } };
    // The key symbols are measured by the helper that draws them and may stand taller than a line
    // of text, so the larger height is reserved.
    erase.height = std::max(rowStep, InkGlyphString::idealSize(erase.lines.first().text, kHintSize).height());
    add(erase);

    // y stands at the last block's bottom edge, so only the lower padding is still to be added.
    m_natural = y + kPadding;
    updateGeometry();
    update();
}

qreal ClipboardPreviewPopover::naturalHeight() const { return m_natural; }

qreal ClipboardPreviewPopover::clampHeight(qreal natural)
{
    // Rounded up first, so 200.2 becomes 201 and the last fraction is not cut off. Content above
    // the maximum runs past the pane and is clipped when painted.
    return std::clamp(std::ceil(natural), minimumHeight, maximumHeight);
}

QSize ClipboardPreviewPopover::sizeHint() const
{
    const qreal height = m_height.value_or(m_natural);
    // The same sum as the panel controller's window size: the pane plus the shadow's depth on the
    // right and at the bottom.
    return QSize(int(std::ceil(m_paneWidth + Ink::paneDepth)), int(std::ceil(height + Ink::paneDepth)));
}

QRectF ClipboardPreviewPopover::imageRect() const
{
    // Empty when the item has no picture or the message stands in for it. The panel controller
    // scales this rectangle to device pixels to ask for the decoding.
    for (const Block& block : m_blocks) {
        if (block.kind == Block::image)
            return block.imageRect;
    }
    return {};
}

bool ClipboardPreviewPopover::showsMissingImage() const
{
    return std::any_of(m_blocks.begin(), m_blocks.end(), [](const Block& b) { return b.kind == Block::missingImage; });
}

int ClipboardPreviewPopover::textLineCount() const
{
    for (const Block& block : m_blocks) {
        if (block.kind == Block::text)
            return int(block.lines.size());
    }
    return 0;
}

bool ClipboardPreviewPopover::textTruncated() const
{
    for (const Block& block : m_blocks) {
        // Reports the cut made by the line limit alone, not the one previewText makes by length.
        if (block.kind == Block::text)
            return block.truncated;
    }
    return false;
}

void ClipboardPreviewPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF pane(0, 0, m_paneWidth, m_height.value_or(m_natural));
    InkPaint::offsetShadow(painter, pane, 0, Ink::paneDepth, Ink::paneShadow.current());
    InkPaint::fill(painter, pane, 0, Ink::paper.current());

    painter.save();
    // Without the clip, blocks below a height set smaller than the natural one would run over the
    // shadow.
    painter.setClipRect(pane, Qt::IntersectClip);
    const QFont text = textFont(), row = rowFont();
    const qreal textAscent = QFontMetricsF(text).ascent(), rowAscent = QFontMetricsF(row).ascent();
    const QColor ink = Ink::ink.current(), secondary = Ink::inkSecondary.current();
    // drawText places the baseline, so the ascent is added to the line's top: a top of 20 with an
    // ascent of 9 draws at 29.
    auto drawLine = [&](const QFont& font, qreal ascent, const QColor& color, qreal x, const Line& line) {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QPointF(x, line.top + ascent), line.text);
    };
    for (const Block& block : m_blocks) {
        switch (block.kind) {
        case Block::image:
            // The wash holds the place until the pixels arrive. A failed load does not end up
            // here, because its block has become missingImage.
            if (m_image.isNull()) {
                InkPaint::fill(painter, block.imageRect, 0, Ink::wash.current());
            } else {
                // The pixels were decoded for the device and are scaled into the logical box;
                // saving the state keeps the smoothing to this one picture.
                painter.save();
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(block.imageRect, m_image);
                painter.restore();
            }
            InkPaint::strokeInside(painter, block.imageRect, 0, 1, Ink::rule.current());
            break;
        case Block::missingImage:
            drawLine(text, textAscent, secondary, kPadding, block.lines.first());
            break;
        case Block::text:
            for (const Line& line : block.lines)
                drawLine(text, textAscent, ink, kPadding, line);
            break;
        case Block::rule:
            InkPaint::fill(painter, QRectF(kPadding, block.top, m_paneWidth - 2 * kPadding, 1), 0, Ink::rule.current());
            break;
        case Block::row:
            // The label is not among the block's lines, so a line is made for it at the block's
            // top, level with the value's first line.
            drawLine(row, rowAscent, secondary, kPadding, Line { block.label, block.top });
            // Each wrapped line starts at valueX, so a long value continues under itself and not
            // under its label.
            for (const Line& line : block.lines)
                drawLine(row, rowAscent, ink, block.valueX, line);
            break;
        case Block::pinHint:
            drawLine(row, rowAscent, secondary, kPadding, block.lines.first());
            break;
        case Block::deleteHint:
            // This helper is given the block's top with no ascent added, unlike the text drawn
            // through drawLine.
            InkGlyphString::paint(painter, QPointF(kPadding, block.top), block.lines.first().text, kHintSize, secondary);
            break;
        }
    }
    painter.restore();
    // Drawn last and outside the clip, so the content cannot cover the border.
    InkPaint::strokeInside(painter, pane, 0, Ink::lineWidth, Ink::ink.current());
}

} // namespace tolvane
