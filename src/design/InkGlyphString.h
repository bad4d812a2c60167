#pragma once

#include "design/DesignTokens.h"

#include <QList>
#include <QPainterPath>
#include <QWidget>
#include <optional>

namespace tolvane {

// The key symbols the chrome face has no glyph for, drawn as stroked paths instead.
enum class InkMissingGlyph {
    shift, // ⇧ U+21E7
    control, // ⌃ U+2303
    delete_, // ⌫ U+232B
};

namespace InkMissingGlyphs {
QString rawValue(InkMissingGlyph glyph);
// The symbol whose text is the whole string, or none.
std::optional<InkMissingGlyph> fromRawValue(const QString& text);

struct Stroke {
    QPainterPath path;
    qreal lineWidth;
};
// The symbol's path for a box of the size (origin top left, y down); its stroke width follows
// the box: max(1.15, 0.14 × the shorter side).
Stroke path(InkMissingGlyph glyph, QSizeF size);
// Strokes the symbol in the box: square caps, mitred joins (limit 10).
void paint(QPainter& painter, InkMissingGlyph glyph, const QRectF& box, const QColor& color);
} // namespace InkMissingGlyphs

// A shortcut text such as ⌃⇧V in the chrome face, the symbols the face lacks drawn as paths in
// boxes 0.95 × size wide and size high, all on one row centred vertically. The widget's
// accessible name is the text as written; item delegates use paint() and idealSize().
class InkGlyphString : public QWidget {
    Q_OBJECT
public:
    struct Piece {
        enum Kind { plain, glyph } kind;
        QString text; // plain: the run
        InkMissingGlyph symbol = InkMissingGlyph::shift; // glyph: the symbol
        bool operator==(const Piece& other) const
        {
            return kind == other.kind && (kind == plain ? text == other.text : symbol == other.symbol);
        }
        static Piece run(const QString& text) { return { plain, text, InkMissingGlyph::shift }; }
        static Piece of(InkMissingGlyph symbol) { return { glyph, QString(), symbol }; }
    };

    // Runs of ordinary characters and the symbols between them, in order; never an empty run.
    static QList<Piece> pieces(const QString& text);
    // The row's size at the font size.
    static QSizeF idealSize(const QString& text, qreal size);
    // Paints the row with its top-left corner at the point.
    static void paint(QPainter& painter, QPointF topLeft, const QString& text, qreal size, const QColor& color);

    InkGlyphString(const QString& text, qreal size, DynamicColor color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    qreal m_size;
    DynamicColor m_color;
};

// One missing symbol filling the widget, stroked in the palette's text colour. Hidden from
// accessibility: the keycap or row that holds it carries the text.
class InkMissingGlyphView : public QWidget {
    Q_OBJECT
public:
    explicit InkMissingGlyphView(InkMissingGlyph glyph, QWidget* parent = nullptr);
    InkMissingGlyph glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkMissingGlyph m_glyph;
};

} // namespace tolvane
