#include "design/InkText.h"

#include "design/ChromeFont.h"
#include "design/InkPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tolvane {

qreal wrappedHeight(const QFont& font, qreal width, const QString& text)
{
    return QFontMetricsF(font)
        .boundingRect(QRectF(0, 0, std::max<qreal>(width, 1), 1e6), Qt::AlignLeft | Qt::TextWordWrap, text)
        .height();
}

std::optional<qreal> MeasuredHeights::find(qreal width) const
{
    if (m_generation != fontGeneration()) {
        m_generation = fontGeneration();
        m_count = 0;
    }
    for (int i = 0; i < m_count; ++i) {
        if (m_entries[size_t(i)].width == width)
            return m_entries[size_t(i)].height;
    }
    return std::nullopt;
}

void MeasuredHeights::keep(qreal width, qreal height) const
{
    if (m_count < int(m_entries.size())) {
        m_entries[size_t(m_count++)] = { width, height };
        return;
    }
    m_entries[size_t(m_next)] = { width, height };
    m_next = (m_next + 1) % int(m_entries.size());
}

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
    m_heights.forget();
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
    return int(m_heights.at(width, [&] {
        const QFontMetricsF fm(m_font, this);
        const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1, width), 1e6), flags(), m_text);
        return std::ceil(std::max(r.height(), fm.height()));
    }));
}

void InkText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    InkPaint::plainText(painter, QRectF(rect()), flags(), m_text, m_font, m_color.current());
}

} // namespace tolvane
