/*
 * Measures and paints a shortcut text as one row that mixes font text with stroked symbols.
 * pieces() splits the string, layoutOf() adds up the sizes, and paint() walks the same pieces from
 * left to right. Nothing is cached, so measuring and painting both start again from the string.
 * The symbol box of 0.95 times the size appears in both layoutOf() and paint(); changing one alone
 * would make the drawing leave its measured width.
 */
#include "design/InkGlyphString.h"

#include "design/ChromeFont.h"
#include "design/InkAccessibility.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <cmath>

namespace tolvane {

namespace InkMissingGlyphs {

QString rawValue(InkMissingGlyph glyph)
{
    switch (glyph) {
    case InkMissingGlyph::shift:
        return QStringLiteral("\u21E7");
    case InkMissingGlyph::control:
        return QStringLiteral("\u2303");
    case InkMissingGlyph::delete_:
        return QStringLiteral("\u232B");
    }
    return {};
}

std::optional<InkMissingGlyph> fromRawValue(const QString& text)
{
    // Comparing against rawValue() keeps the characters in one place. A new symbol must join this
    // list too, or its character is treated as ordinary text.
    for (InkMissingGlyph glyph : { InkMissingGlyph::shift, InkMissingGlyph::control, InkMissingGlyph::delete_ }) {
        if (rawValue(glyph) == text)
            return glyph;
    }
    return std::nullopt;
}

Stroke path(InkMissingGlyph glyph, QSizeF size)
{
    const qreal w = size.width(), h = size.height();
    // A 9.5 by 10 box gives 0.14 × 9.5 = 1.33; a 6 by 8 box would give 0.84 and is held at 1.15,
    // so small symbols stay visible.
    const qreal lw = std::max(1.15, 0.14 * std::min(w, h));
    QPainterPath p;
    switch (glyph) {
    case InkMissingGlyph::shift:
        // An outlined arrow, closed so that its last corner is joined like the others. Outer
        // points are inset by the line width because the pen spreads half its width to either side
        // of the path.
        p.moveTo(0.5 * w, lw);
        p.lineTo(w - lw, 0.46 * h);
        p.lineTo(0.66 * w, 0.46 * h);
        p.lineTo(0.66 * w, h - lw);
        p.lineTo(0.34 * w, h - lw);
        p.lineTo(0.34 * w, 0.46 * h);
        p.lineTo(lw, 0.46 * h);
        p.closeSubpath();
        break;
    case InkMissingGlyph::control:
        p.moveTo(lw, 0.68 * h);
        p.lineTo(0.5 * w, 0.22 * h);
        p.lineTo(w - lw, 0.68 * h);
        break;
    case InkMissingGlyph::delete_:
        // Shaft and head are separate strokes; the second moveTo keeps them from being linked. The
        // tip sits 1.4 line widths in, since a mitred corner reaches beyond its point.
        p.moveTo(w - lw, 0.52 * h);
        p.lineTo(0.42 * w, 0.52 * h);
        p.moveTo(0.55 * w, 0.28 * h);
        p.lineTo(1.4 * lw, 0.52 * h);
        p.lineTo(0.55 * w, 0.76 * h);
        break;
    }
    return { p, lw };
}

void paint(QPainter& painter, InkMissingGlyph glyph, const QRectF& box, const QColor& color)
{
    const Stroke stroke = path(glyph, box.size());
    QPen pen(color, stroke.lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke.path);
    painter.restore();
}

} // namespace InkMissingGlyphs

// Steps by grapheme, so a letter and its combining marks stay together, and a symbol carrying such
// a mark is left as text. "a⇧bc" gives the run "a", the shift symbol and the run "bc"; an empty
// text gives an empty list.
QList<InkGlyphString::Piece> InkGlyphString::pieces(const QString& text)
{
    QList<Piece> out;
    QString run;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder answers -1 when it has no further boundary; taking the rest as one character
        // makes sure the loop ends.
        if (end < 0)
            end = text.size();
        const QString character = text.mid(start, end - start);
        if (const auto glyph = InkMissingGlyphs::fromRawValue(character)) {
            if (!run.isEmpty())
                out.append(Piece::run(run));
            run.clear();
            out.append(Piece::of(*glyph));
        } else {
            run += character;
        }
        start = end;
    }
    if (!run.isEmpty())
        out.append(Piece::run(run));
    return out;
}

namespace {

struct Layout {
    QFont font;
    qreal textHeight;
    qreal height;
    qreal width;
};

Layout layoutOf(const QList<InkGlyphString::Piece>& pieces, qreal size)
{
    Layout layout { chromeFont(size), 0, 0, 0 };
    const QFontMetricsF metrics(layout.font);
    layout.textHeight = metrics.height();
    bool hasText = false, hasGlyph = false;
    for (const auto& piece : pieces) {
        if (piece.kind == InkGlyphString::Piece::plain) {
            layout.width += metrics.horizontalAdvance(piece.text);
            hasText = true;
        } else {
            layout.width += 0.95 * size;
            hasGlyph = true;
        }
    }
    // Text and symbols count towards the height when present. At size 12 with a text height of 15,
    // a mixed row is 15 high, symbols alone 12, and an empty text 0.
    layout.height = std::max(hasText ? layout.textHeight : 0.0, hasGlyph ? size : 0.0);
    return layout;
}

} // namespace

QSizeF InkGlyphString::idealSize(const QString& text, qreal size)
{
    const Layout layout = layoutOf(pieces(text), size);
    return { layout.width, layout.height };
}

void InkGlyphString::paint(QPainter& painter, QPointF topLeft, const QString& text, qreal size, const QColor& color)
{
    const QList<Piece> list = pieces(text);
    const Layout layout = layoutOf(list, size);
    const QFontMetricsF metrics(layout.font);
    painter.save();
    painter.setFont(layout.font);
    painter.setPen(color);
    qreal x = topLeft.x();
    for (const auto& piece : list) {
        if (piece.kind == Piece::plain) {
            // drawText() at a point expects the baseline, hence the ascent. In a row 15 high, a
            // symbol of size 12 starts 1.5 below the top.
            const qreal top = topLeft.y() + (layout.height - layout.textHeight) / 2;
            painter.drawText(QPointF(x, top + metrics.ascent()), piece.text);
            x += metrics.horizontalAdvance(piece.text);
        } else {
            const QRectF box(x, topLeft.y() + (layout.height - size) / 2, 0.95 * size, size);
            InkMissingGlyphs::paint(painter, piece.symbol, box, color);
            x += box.width();
        }
    }
    painter.restore();
}

InkGlyphString::InkGlyphString(const QString& text, qreal size, DynamicColor color, QWidget* parent)
    : QWidget(parent), m_size(size), m_color(color)
{
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void InkGlyphString::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize InkGlyphString::sizeHint() const
{
    const QSizeF size = idealSize(m_text, m_size);
    // Rounded up so that a fractional last pixel is not cut off.
    return { int(std::ceil(size.width())), int(std::ceil(size.height())) };
}

void InkGlyphString::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF size = idealSize(m_text, m_size);
    paint(painter, QPointF(0, (height() - size.height()) / 2), m_text, m_size, m_color.current());
}

InkMissingGlyphView::InkMissingGlyphView(InkMissingGlyph glyph, QWidget* parent) : QWidget(parent), m_glyph(glyph)
{
    // Registers the factory that hides this view from accessibility.
    installInkAccessibility();
}

void InkMissingGlyphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The symbol takes the widget's proportions. Its colour is looked up at each paint, so a
    // holder can recolour it through the palette.
    InkMissingGlyphs::paint(painter, m_glyph, rect(), palette().color(foregroundRole()));
}

} // namespace tolvane
