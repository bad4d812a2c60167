#pragma once

#include "design/DesignTokens.h"

#include <QFont>
#include <QWidget>

namespace tolvane {

// A plain text (never rich text) in a font and a token colour resolved at each paint, on one
// line or wrapped onto as many lines as the width needs (never cut off vertically).
class InkText : public QWidget {
    Q_OBJECT
public:
    InkText(const QString& text, const QFont& font, DynamicColor color, bool wrap = false, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    QFont textFont() const { return m_font; }
    // Horizontal alignment of the lines; leading by default.
    void setAlignment(Qt::Alignment horizontal);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int flags() const;
    QString m_text;
    QFont m_font;
    DynamicColor m_color;
    bool m_wrap;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace tolvane
