#pragma once

#include "design/DesignTokens.h"
#include "design/RetroHover.h"

#include <QAbstractButton>
#include <QWidget>

class QLineEdit;

namespace tolvane {

// The filled push button: inverted ink, 24 high (30 large). `enabled` is a look, not
// QWidget::setEnabled: drawn disabled it shows no hover, yet a clickable one still dims when
// pressed. Owners disable a button that must not act themselves.
class InkPrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    InkPrimaryButton(const QString& text, bool large, bool enabled, RetroLift lift, QWidget* parent = nullptr);

    bool isLarge() const { return m_large; }
    bool looksEnabled() const { return m_looksEnabled; }
    void setLooksEnabled(bool enabled);
    RetroHover* hover() const { return m_hover; }
    QFont labelFont() const;
    qreal sidePadding() const { return m_large ? 15 : 11; }
    // Keeps the width of the widest of these titles whatever its own title, so what sits beside
    // it stays put while the title changes.
    void setWidthFor(const QStringList& titles);
    // The room its lift keeps inside the button, above and left of the face.
    QMargins liftRoom() const { return m_liftRoom; }
    // The face at rest: the button less the lift's room.
    virtual QRectF faceRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_large;
    bool m_looksEnabled;
    QStringList m_widthFor;
    QMargins m_liftRoom;
    RetroHover* m_hover;
};

// The secondary face: an ink label on paper in an outlined rounded rectangle 24 high, standing
// on a solid shadow Ink::paneDepth straight below (inside the widget, under the face), rising on
// hover into room kept above it; pressed, dimmed to 0.85 without moving. Shared by the button
// and the plain chrome.
namespace InkSecondaryFace {
inline constexpr qreal height = 24;
QFont font();
// The face's width for a label.
qreal width(const QString& text);
// The face at rest in a host of that width, under the lift's room.
QRectF faceRect(qreal hostWidth);
// The host's height: room, face and shadow.
int hostHeight();
// Face and shadow; `lift` moves the face only.
void paint(QPainter& painter, const QRectF& face, const QString& text, QPointF lift, bool pressed);
RetroHover::Options hoverOptions(QWidget* host);
} // namespace InkSecondaryFace

class InkSecondaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit InkSecondaryButton(const QString& text, QWidget* parent = nullptr);
    RetroHover* hover() const { return m_hover; }
    QRectF faceRect() const { return InkSecondaryFace::faceRect(width()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RetroHover* m_hover;
};

// The secondary face around a label that is no button (its owner says when it looks pressed).
class InkSecondaryChrome : public QWidget {
    Q_OBJECT
public:
    explicit InkSecondaryChrome(const QString& text, bool pressed = false, QWidget* parent = nullptr);
    void setPressed(bool pressed);
    bool isPressed() const { return m_pressed; }
    void setText(const QString& text);
    QString text() const { return m_text; }
    RetroHover* hover() const { return m_hover; }
    QRectF faceRect() const { return InkSecondaryFace::faceRect(width()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_pressed;
    RetroHover* m_hover;
};

// A frameless line edit on the field face: padded 8 at the sides and 5 above and below, so the
// face is 16 wider and 10 taller than the bare field. No focus, hover or disabled form.
class InkFieldBackground : public QWidget {
    Q_OBJECT
public:
    explicit InkFieldBackground(QLineEdit* field, QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_field;
};

// The page backdrop: fills all it is given with paper, the page's content at the top left.
class InkPageBackground : public QWidget {
    Q_OBJECT
public:
    explicit InkPageBackground(QWidget* page, QWidget* parent = nullptr);
    QWidget* page() const { return m_page; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_page;
};

// Lays the page on the backdrop; the returned widget owns it.
inline InkPageBackground* inkPageBackground(QWidget* page) { return new InkPageBackground(page); }

} // namespace tolvane
