/*
 * Lays out and paints the building blocks of the Home page: two framed cells around widgets handed
 * to them, a framed symbol, and a line of text that fits itself to its width. Both cells draw
 * their frame through HomeCellFace and add Ink::paneDepth to the right and bottom margins, which
 * keeps their content on the face and off the shadow. Colors are resolved with current() while
 * painting, so a repaint is enough to pick up a changed one. The text line likewise works out its
 * font and its cut anew for each paint.
 */
#include "settings/pages/HomeCells.h"

#include "design/InkPaint.h"
#include "design/InkSymbol.h"
#include "design/InkText.h"
#include "settings/HomeModel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace HomeCellFace {

QRectF faceRect(const QRectF& bounds) { return bounds.adjusted(0, 0, -Ink::paneDepth, -Ink::paneDepth); }

void paint(QPainter& painter, const QRectF& bounds)
{
    const QRectF face = faceRect(bounds);
    // The order matters: the face covers the part of the shadow beneath it, and the border goes on
    // top of the fill.
    InkPaint::offsetShadow(painter, face, 0, Ink::paneDepth, Ink::paneShadow.current());
    InkPaint::fill(painter, face, 0, Ink::paper.current());
    InkPaint::strokeInside(painter, face, 0, Ink::lineWidth, Ink::ink.current());
}

} // namespace HomeCellFace

// --- HomeStripCell

HomeStripCell::HomeStripCell(const QString& title, QWidget* glyph, QWidget* trailing, QWidget* content, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_trailing(trailing), m_content(content)
{
    auto* row = new QHBoxLayout(this);
    const int v = int(Ink::space8 + 2);
    row->setContentsMargins(int(Ink::space12), v, int(Ink::space12 + Ink::paneDepth), int(v + Ink::paneDepth));
    row->setSpacing(int(Ink::space12));
    // Adding the widgets to the layout makes them children of the cell, which then deletes them.
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    m_title = new InkText(title, InkFont::label(), Ink::ink);
    column->addWidget(m_title);
    column->addWidget(content);
    // Takes the spare height, so title and content stay together at the top of the column.
    column->addStretch(1);
    row->addLayout(column, 1);
    // The accessory may be null; trailing() then returns null as well.
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(titleCase(title));
}

QString HomeStripCell::titleCase(const QString& text)
{
    // Everything is lowered first, then the first character after each space is raised: "START AND
    // STOP" becomes "Start And Stop".
    QString result = text.toLower();
    bool start = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            start = true;
        } else if (start) {
            c = c.toUpper();
            start = false;
        }
    }
    return result;
}

void HomeStripCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    HomeCellFace::paint(painter, QRectF(rect()));
}

// --- HomeBentoCell

HomeBentoCell::HomeBentoCell(const QString& title, QWidget* trailing, bool compact, QWidget* content, QWidget* parent)
    : QWidget(parent), m_trailing(trailing), m_content(content)
{
    const int pad = int(compact ? Ink::space12 : Ink::space16);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(pad, pad, int(pad + Ink::paneDepth), int(pad + Ink::paneDepth));
    column->setSpacing(int(compact ? Ink::space8 : Ink::space12));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(int(Ink::space8));
    m_title = new InkText(title, InkFont::label(), Ink::ink);
    header->addWidget(m_title, 0, Qt::AlignBottom);
    header->addStretch(1);
    if (trailing)
        header->addWidget(trailing, 0, Qt::AlignBottom);
    column->addLayout(header);
    // The stretch gives the content the height the header leaves.
    column->addWidget(content, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void HomeBentoCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    HomeCellFace::paint(painter, QRectF(rect()));
}

// --- HomeGlyphSquare

HomeGlyphSquare::HomeGlyphSquare(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HomeGlyphSquare::sizeHint() const { return { int(HomeModel::glyphSide), int(HomeModel::glyphSide) }; }

void HomeGlyphSquare::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF square(0, 0, HomeModel::glyphSide, HomeModel::glyphSide);
    InkPaint::fill(painter, square, 0, Ink::stripCellFill.current());
    InkPaint::strokeInside(painter, square, 0, Ink::lineWidth, Ink::border.current());
    constexpr qreal symbolSide = 15;
    // Centered by half its side: in a square of 32 the symbol runs from 8.5 to 23.5.
    const QRectF symbolRect(square.center() - QPointF(symbolSide / 2, symbolSide / 2), QSizeF(symbolSide, symbolSide));
    InkSymbol::paint(painter, symbolRect, m_symbol, Ink::stripCellInk.current());
}

// --- HomeLineText

HomeLineText::HomeLineText(const QString& text, const QFont& font, DynamicColor color, Qt::TextElideMode elide,
    qreal minimumScale, QWidget* parent)
    : QWidget(parent), m_text(text), m_font(font), m_color(color), m_elide(elide), m_minimumScale(minimumScale)
{
    // The name holds the full text, even where the painted line is cut.
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void HomeLineText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void HomeLineText::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

void HomeLineText::setAlignment(Qt::Alignment alignment)
{
    // Only the horizontal part of the argument counts; the line stays centered vertically.
    m_alignment = (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    update();
}

QFont HomeLineText::paintedFont() const
{
    QFont font = m_font;
    if (m_minimumScale >= 1)
        return font;
    const qreal natural = QFontMetricsF(m_font).horizontalAdvance(m_text);
    if (natural <= width() || natural <= 0)
        return font;
    // Shrinks just enough to fit, but not below the minimum. With a natural width of 200, a width
    // of 150 and a minimum of 0.8, the scale is 0.8 rather than 0.75; the line is still 160 wide
    // and paintedText() cuts it.
    const qreal scale = std::max(m_minimumScale, width() / natural);
    // A font set in points reports a pixel size of -1, so each kind is scaled in its own unit.
    // Pixels are rounded down, since rounding up could overrun the width, and stay at 1 or more.
    if (m_font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::floor(m_font.pixelSize() * scale))));
    else
        font.setPointSizeF(m_font.pointSizeF() * scale);
    return font;
}

QString HomeLineText::paintedText() const
{
    // Measured with the shrunk font, so the text is cut only where shrinking was not enough.
    return QFontMetricsF(paintedFont()).elidedText(m_text, m_elide, width());
}

QSize HomeLineText::sizeHint() const
{
    // Uses the full-size font, not paintedFont(): that one depends on the current width, and a
    // shrunk line would then ask for less and never grow back.
    const QFontMetricsF fm(m_font);
    return { int(std::ceil(fm.horizontalAdvance(m_text))), int(std::ceil(fm.height())) };
}

// A width of 0 lets a layout squeeze the line below its natural width, which is when shrinking and
// cutting set in.
QSize HomeLineText::minimumSizeHint() const { return { 0, int(std::ceil(QFontMetricsF(m_font).height())) }; }

void HomeLineText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    InkPaint::plainText(painter, QRectF(rect()), int(m_alignment) | Qt::TextSingleLine, paintedText(), paintedFont(),
        m_color.current());
}

} // namespace tolvane
