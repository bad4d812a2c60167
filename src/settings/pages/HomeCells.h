#pragma once

#include "design/DesignTokens.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

class QBoxLayout;

namespace tolvane {

class InkText;

// The Home page's raised frame: paper face, an inner ink border and a solid shadow Ink::paneDepth
// right and below, which lies inside the widget (the face is paneDepth narrower and shorter).
namespace HomeCellFace {
QRectF faceRect(const QRectF& bounds);
void paint(QPainter& painter, const QRectF& bounds);
} // namespace HomeCellFace

// A wide, short cell: the glyph, the title over the content, and an optional accessory at the
// trailing end. Read by assistive tools as one group named after the title in title case.
class HomeStripCell : public QWidget {
    Q_OBJECT
public:
    HomeStripCell(const QString& title, QWidget* glyph, QWidget* trailing, QWidget* content, QWidget* parent = nullptr);
    QWidget* glyph() const { return m_glyph; }
    QWidget* trailing() const { return m_trailing; }
    QWidget* content() const { return m_content; }
    InkText* titleText() const { return m_title; }
    QRectF faceRect() const { return HomeCellFace::faceRect(QRectF(rect())); }

    // "CAPTURE" reads "Capture".
    static QString titleCase(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkText* m_title;
    QWidget* m_glyph;
    QWidget* m_trailing;
    QWidget* m_content;
};

// A titled card: the caption with an optional accessory on its right, the content below filling
// the rest. Compact: 8 between header and content and 12 of padding (else 12 and 16).
class HomeBentoCell : public QWidget {
    Q_OBJECT
public:
    HomeBentoCell(const QString& title, QWidget* trailing, bool compact, QWidget* content, QWidget* parent = nullptr);
    InkText* titleText() const { return m_title; }
    QWidget* trailing() const { return m_trailing; }
    QWidget* content() const { return m_content; }
    QRectF faceRect() const { return HomeCellFace::faceRect(QRectF(rect())); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkText* m_title;
    QWidget* m_trailing;
    QWidget* m_content;
};

// The 32-pt glyph of a strip cell: a framed square with the symbol at 15 pt in its middle.
class HomeGlyphSquare : public QWidget {
    Q_OBJECT
public:
    explicit HomeGlyphSquare(const QString& symbol, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// One line of text that never wraps: cut with an ellipsis where it does not fit (in the middle
// or at the end), after shrinking down to minimumScale of its size when that is below 1.
class HomeLineText : public QWidget {
    Q_OBJECT
public:
    HomeLineText(const QString& text, const QFont& font, DynamicColor color, Qt::TextElideMode elide,
        qreal minimumScale = 1, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    void setAlignment(Qt::Alignment alignment);
    // The font and the text as painted at the current width.
    QFont paintedFont() const;
    QString paintedText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    DynamicColor m_color;
    Qt::TextElideMode m_elide;
    qreal m_minimumScale;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// A plain, chromeless button around a label row (the recent row's face, "All in History →").
class HomePlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HomePlainButton(QWidget* parent = nullptr) : QAbstractButton(parent) { }

protected:
    void paintEvent(QPaintEvent*) override { }
};

} // namespace tolvane
