#include "design/InkText.h"

#include "design/InkPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tolvane {

InkText::InkText(const QString& text, const QFont& font, DynamicColor color, bool wrap, QWidget* parent)
    : QWidget(parent), m_text(text), m_font(font), m_color(color), m_wrap(wrap)
{
    setAccessibleName(text);
    QSizePolicy policy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed, wrap ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
}

void InkText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void InkText::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

void InkText::setAlignment(Qt::Alignment horizontal)
{
    m_alignment = horizontal & Qt::AlignHorizontal_Mask;
    update();
}

int InkText::flags() const
{
    return int(m_alignment) | Qt::AlignVCenter | (m_wrap ? Qt::TextWordWrap : Qt::TextSingleLine);
}

QSize InkText::sizeHint() const
{
    const QFontMetricsF fm(m_font, this);
    const QRectF one = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::TextSingleLine, m_text);
    return { int(std::ceil(one.width())), int(std::ceil(std::max(one.height(), fm.height()))) };
}

QSize InkText::minimumSizeHint() const
{
    if (!m_wrap)
        return sizeHint();
    return { 0, int(std::ceil(QFontMetricsF(m_font, this).height())) };
}

int InkText::heightForWidth(int width) const
{
    const QFontMetricsF fm(m_font, this);
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1, width), 1e6), flags(), m_text);
    return int(std::ceil(std::max(r.height(), fm.height())));
}

void InkText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    InkPaint::plainText(painter, QRectF(rect()), flags(), m_text, m_font, m_color.current());
}

} // namespace tolvane
