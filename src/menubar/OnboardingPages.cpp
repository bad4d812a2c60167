/*
 * Builds the small widgets and fonts that onboarding pages are put together from. The factory
 * functions return widgets without a parent, so the caller must place them in a layout or
 * otherwise own them. Both buttons attach a RetroHover and repaint on its change signal; the text
 * button reads the hover state back while painting. The rule and the text button resolve their
 * colours at each paint.
 */
#include "menubar/OnboardingPages.h"

#include "design/ChromeFont.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/RetroHover.h"
#include "settings/SettingsPageChrome.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <cmath>
#include <QPainter>

namespace tolvane::OnboardingPages {

InkText* text(const QString& content, const QFont& font, DynamicColor color, bool wrap)
{
    return new InkText(content, font, color, wrap);
}

QWidget* stack(Qt::Orientation orientation, qreal spacing, QMargins padding, QBoxLayout** layout)
{
    auto* widget = new QWidget;
    auto* box = new QBoxLayout(orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, widget);
    box->setContentsMargins(padding);
    box->setSpacing(int(spacing));
    if (layout)
        *layout = box;
    return widget;
}

QWidget* pageHeader(const QString& title, const QString& subtitle)
{
    return new InkPageHeader(title, subtitle);
}

QFont emojiFont(qreal size)
{
    QFont font;
    // The default family stays first, so the emoji face is consulted only for glyphs it lacks.
    font.setFamilies({ font.family(), QStringLiteral("Noto Color Emoji") });
    font.setPointSizeF(size);
    return font;
}

HorizontalRule::HorizontalRule(DynamicColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HorizontalRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color.current());
}

PlainTextButton::PlainTextButton(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setFocusPolicy(Qt::TabFocus);
    RetroHover::Options options;
    options.tint = std::nullopt;
    auto* hover = RetroHover::attach(this, options);
    connect(hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

QSize PlainTextButton::sizeHint() const
{
    const QFontMetricsF metrics(InkFont::button());
    // Rounding up keeps fractional text from being clipped: an advance of 41.2 and a height of
    // 15.3 give 44 by 20.
    return { int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())) + 4 };
}

void PlainTextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(InkFont::button());
    const bool hovered = isEnabled() && RetroHover::isHovered(this);
    QColor color = (hovered ? Ink::ink : Ink::inkSecondary).current();
    // Hover is ruled out above for a disabled button, so this fades the secondary ink.
    if (!isEnabled())
        color.setAlphaF(0.45);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

RowButton::RowButton(QWidget* content, QWidget* parent)
    : QAbstractButton(parent)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(content);
    // Mouse events pass through the content and its children to the button, so a click on a label
    // still presses the row; controls inside the content cannot be clicked.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    RetroHover::Options options;
    options.tint = std::nullopt;
    auto* hover = RetroHover::attach(this, options);
    connect(hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

QSize RowButton::sizeHint() const { return layout()->sizeHint(); }

// QAbstractButton leaves paintEvent pure virtual, so an override is required; the content child
// draws itself.
void RowButton::paintEvent(QPaintEvent*) { }

} // namespace tolvane::OnboardingPages
