#pragma once

#include "design/DesignTokens.h"
#include "design/InkText.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace tolvane {

class RetroHover;

// The passive surfaces pages and panels are built from. They keep no state beyond their inputs
// and run no actions. Room a surface draws outside its frame (a shadow, the hover lift) lies
// inside the widget, at its trailing and bottom edges; faceRect() is the frame itself.

// A face: the fill in a rounded rectangle behind the content, the inner outline laid over it.
// The content stands inside the padding: it fills the face unless aligned, and aligned, only an
// expanding content fills the aligned direction (the others keep their preferred size there).
class InkFace : public QWidget {
    Q_OBJECT
public:
    InkFace(QWidget* content, qreal radius, qreal lineWidth, DynamicColor fill, DynamicColor outline,
        QMargins padding = {}, Qt::Alignment contentAlignment = {}, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    qreal radius() const { return m_radius; }
    void setLineWidth(qreal width);
    qreal lineWidth() const { return m_lineWidth; }
    // none: no fill, what lies behind shows through.
    void setFill(std::optional<DynamicColor> fill);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class InkFaceOutline;
    QPointer<QWidget> m_content;
    qreal m_radius;
    qreal m_lineWidth;
    std::optional<DynamicColor> m_fill;
    DynamicColor m_outline;
    QWidget* m_overlay = nullptr;
};

// The product name in the chrome face, in ink.
class QXWordmark : public InkText {
    Q_OBJECT
public:
    explicit QXWordmark(qreal size, QWidget* parent = nullptr);
    qreal size() const { return m_size; }

private:
    qreal m_size;
};

// An outlined face standing on a solid shadow Ink::paneDepth right and below; pressed, the face
// slides onto the shadow. The widget is always paneDepth wider and taller than the face.
class InkDoublePane : public QWidget {
    Q_OBJECT
public:
    InkDoublePane(QWidget* content, qreal cornerRadius, qreal borderWidth, DynamicColor fill, bool pressed = false,
        QWidget* parent = nullptr);

    bool isPressed() const { return m_pressed; }
    void setPressed(bool pressed);
    // The face where it stands now.
    QRectF faceRect() const;
    InkFace* face() const { return m_face; }

    // For surfaces that paint themselves: shadow and face in a frame that includes the room.
    static void paint(QPainter& painter, const QRectF& frame, qreal cornerRadius, qreal borderWidth, const QColor& fill,
        bool pressed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    qreal m_radius;
    bool m_pressed;
    InkFace* m_face;
};

// A plain card: fills the offered width, height from the content, which fills its width; no
// padding, no shadow.
class InkCard : public InkFace {
    Q_OBJECT
public:
    explicit InkCard(QWidget* content, QWidget* parent = nullptr);
    QRectF faceRect() const { return QRectF(rect()); }
};

// A selectable card with the hover treatment: the content at the top left, padded by
// Ink::tilePadding (expanding content fills the tile), a
// heavier outline and a shadow when selected, lifting up and left on hover when selected.
// Room for the shadow is kept whether selected or not, so selecting moves no neighbour.
class InkTile : public QWidget {
    Q_OBJECT
public:
    InkTile(QWidget* content, bool selected, bool hoverable = true, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setHoverable(bool hoverable);
    RetroHover* hover() const { return m_hover; }
    // The face at rest (before any lift).
    QRectF faceRect() const;
    InkFace* face() const { return m_face; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    bool m_selected;
    InkFace* m_face;
    RetroHover* m_hover;
};

// A section's heading: its title in capitals followed by a 1-pt rule to the trailing edge, and
// the caption wrapped below it when there is one.
class InkSectionHeader : public QWidget {
    Q_OBJECT
public:
    InkSectionHeader(const QString& title, const QString& caption = {}, QWidget* parent = nullptr);
    InkText* titleText() const { return m_title; }
    InkText* captionText() const { return m_caption; }

private:
    InkText* m_title;
    InkText* m_caption = nullptr;
};

// A small outlined label, 17 pt high; accented: inverted ink.
class InkBadge : public QWidget {
    Q_OBJECT
public:
    InkBadge(const QString& text, bool accented = false, QWidget* parent = nullptr);
    static QSizeF size(const QString& text);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, bool accented);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_accented;
};

// A 1-pt rule across the offered width, starting `leading` points in.
class InkDivider : public QWidget {
    Q_OBJECT
public:
    explicit InkDivider(qreal leading = 0, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_leading;
};

// A symbol of the symbol table, tinted, centred in an outlined 28-pt square with no fill. A
// name the table lacks draws the table's error box, never a blank chip.
class InkIconChip : public QWidget {
    Q_OBJECT
public:
    InkIconChip(const QString& systemName, DynamicColor tint, QWidget* parent = nullptr);
    static constexpr qreal side = 28;
    static constexpr qreal symbolSide = 16;
    QSize sizeHint() const override { return { int(side), int(side) }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    DynamicColor m_tint;
};

// A key: its label (the drawn symbol for shift, control and delete) on a keycap face with a
// solid shadow Ink::paneDepth straight below, which lies inside the widget.
class InkKeycap : public QWidget {
    Q_OBJECT
public:
    InkKeycap(const QString& label, bool compact = false, QWidget* parent = nullptr);

    // The key's face (without the shadow), at least 22 (compact) or 26 square.
    static QSizeF faceSize(const QString& label, bool compact);
    static void paint(QPainter& painter, QPointF topLeft, const QString& label, bool compact);

    QRectF faceRect() const { return { QPointF(0, 0), faceSize(m_label, m_compact) }; }
    QString label() const { return m_label; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_compact;
};

// Keycaps in a row, 4 (compact) or 6 pt apart, each label once per position.
class InkKeycapRow : public QWidget {
    Q_OBJECT
public:
    InkKeycapRow(const QStringList& keys, bool compact = false, QWidget* parent = nullptr);
    QList<InkKeycap*> keycaps() const { return m_keys; }

private:
    QList<InkKeycap*> m_keys;
};

} // namespace tolvane
