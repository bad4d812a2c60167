#include "design/InkText.h"

#include "design/ChromeFont.h"
#include "design/InkPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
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

ElidedLines elidedLines(const QString& text, const QFont& font, qreal width, int maximum, QPaintDevice* device)
{
    width = std::max<qreal>(1, width);
    ElidedLines result;
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (result.lines.size() + 1 == maximum) {
            const QString rest = text.mid(line.textStart()).trimmed();
            const QString shown = QFontMetricsF(font, device).elidedText(rest, Qt::ElideRight, width);
            result.cut = shown != rest;
            result.lines << shown;
            break;
        }
        result.lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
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
    updateCutTip();
    updateGeometry();
    update();
}

void InkText::setMaximumLines(int lines)
{
    m_maximumLines = std::max(0, lines);
    if (m_maximumLines > 0) {
        QSizePolicy policy(QSizePolicy::Preferred, m_maximumLines == 1 ? QSizePolicy::Fixed : QSizePolicy::Minimum);
        policy.setHeightForWidth(m_maximumLines > 1);
        setSizePolicy(policy);
    }
    m_heights.forget();
    updateCutTip();
    updateGeometry();
    update();
}

ElidedLines InkText::linesAt(qreal width) const
{
    return elidedLines(m_text, m_font, width, m_maximumLines, const_cast<InkText*>(this));
}

bool InkText::isCut() const { return m_maximumLines > 0 && linesAt(width()).cut; }

void InkText::updateCutTip()
{
    if (m_maximumLines > 0)
        setToolTip(isCut() ? m_text : QString());
}

void InkText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateCutTip();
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
    if (!m_wrap && m_maximumLines == 0)
        return sizeHint();
    return { 0, int(std::ceil(QFontMetricsF(m_font, this).height())) };
}

int InkText::heightForWidth(int width) const
{
    return int(m_heights.at(width, [&] {
        const QFontMetricsF fm(m_font, this);
        if (m_maximumLines > 0) {
            const qsizetype lines = std::max<qsizetype>(1, linesAt(width).lines.size());
            return std::ceil(fm.height() + (lines - 1) * fm.lineSpacing());
        }
        const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1, width), 1e6), flags(), m_text);
        return std::ceil(std::max(r.height(), fm.height()));
    }));
}

void InkText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_maximumLines == 0) {
        InkPaint::plainText(painter, QRectF(rect()), flags(), m_text, m_font, m_color.current());
        return;
    }
    const QFontMetricsF fm(m_font, this);
    const QStringList lines = linesAt(width()).lines;
    // A single line sits in the middle of the height it is given, as an unwrapped text does.
    const qreal top = lines.size() == 1 ? (height() - fm.height()) / 2 : 0;
    for (qsizetype i = 0; i < lines.size(); ++i)
        InkPaint::plainText(painter, QRectF(0, top + i * fm.lineSpacing(), width(), fm.height()),
            int(m_alignment) | Qt::AlignVCenter | Qt::TextSingleLine, lines[i], m_font, m_color.current());
}

} // namespace tolvane
