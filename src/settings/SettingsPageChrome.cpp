/*
 * Builds the frame that settings pages share, and the System, Light and Dark control.
 * SettingsPageStack puts the heading and the content in one column, wraps it in a
 * SettingsPageLayout and hands that to a scroll view; the layout measures its content by height
 * for width, so wrapped text decides how long the page is. The appearance control keeps no choice
 * of its own: a click writes the binding, and the subscribed refresh brings the segments' look in
 * line with it.
 */
#include "settings/SettingsPageChrome.h"

#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkPaint.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/QXScrollView.h"
#include "design/RetroHover.h"
#include "design/SettingsHighlight.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tolvane {

// --- InkPageHeader

InkPageHeader::InkPageHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::labelSpacing));
    m_title = new InkText(title, InkFont::pageTitle(), Ink::ink, true, this);
    column->addWidget(m_title);
    if (subtitle) {
        m_subtitle = new InkText(*subtitle, InkFont::mono13(), Ink::inkSecondary, true, this);
        column->addWidget(m_subtitle);
    }
    // Assistive tools get both lines as one name, the subtitle after a comma.
    setAccessibleName(subtitle ? title + QStringLiteral(", ") + *subtitle : title);
    // Not Fixed: a box caps a fixed item at its one-line hint, cutting a wrapped subtitle.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// --- SettingsPageLayout

SettingsPageLayout::SettingsPageLayout(QWidget* content, bool fill, bool gutter, QWidget* parent)
    : QWidget(parent), m_content(content), m_fill(fill), m_gutter(gutter)
{
    // Only the parent is set and no QLayout is used: resizeEvent places the content by hand, and
    // Qt deletes it with this widget.
    content->setParent(this);
    QSizePolicy policy(QSizePolicy::Expanding, fill ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    // Has to agree with hasHeightForWidth, which is true just when fill is off.
    policy.setHeightForWidth(!fill);
    setSizePolicy(policy);
}

QRectF SettingsPageLayout::columnRect(QSizeF area, bool gutter)
{
    const qreal gutterWidth = gutter ? Ink::scrollGutter : 0;
    // In an area 1000 wide with the gutter, 1000 - 14 = 986 is cut to 920, and the left edge is
    // (1000 - 920 - 14) / 2 = 33. An area narrower than the gutter gives a width of 0, not a
    // negative one.
    const qreal width = std::clamp(area.width() - gutterWidth, 0.0, Ink::pageMaxWidth);
    // The column and its gutter stand centred in a wider area.
    const qreal left = std::max<qreal>((area.width() - width - gutterWidth) / 2, 0);
    return { std::round(left), 0, width, area.height() };
}

QRectF SettingsPageLayout::contentRect(const QRectF& column)
{
    return column.adjusted(Ink::pageSidePadding, Ink::pageTopPadding, -Ink::pageSidePadding, -Ink::pageBottomPadding);
}

int SettingsPageLayout::contentHeight(int contentWidth) const
{
    // contentRect takes the side padding off without a limit, so a very narrow column can hand
    // over a negative width; it is measured as 0.
    return m_content->hasHeightForWidth() ? m_content->heightForWidth(std::max(contentWidth, 0))
                                          : m_content->sizeHint().height();
}

int SettingsPageLayout::heightForWidth(int width) const
{
    // Just the width of this rectangle is read, so the area's height can be 0. For 934 with the
    // gutter the column is 920 and the content 920 - 2 × 36 = 848.
    const QRectF content = contentRect(columnRect(QSizeF(width, 0), m_gutter));
    return int(Ink::pageTopPadding + Ink::pageBottomPadding) + contentHeight(int(content.width()));
}

QSize SettingsPageLayout::sizeHint() const
{
    // The gutter comes on top, so that at the hinted width the column still gets its full maximum.
    const int width = int(Ink::pageMaxWidth + (m_gutter ? Ink::scrollGutter : 0));
    return { width, heightForWidth(width) };
}

QSize SettingsPageLayout::minimumSizeHint() const
{
    const QSize content = m_content->minimumSizeHint();
    // Wrapping content is as tall as its width makes it (heightForWidth); its minimum is the height
    // at its narrowest, which would leave a scrolled page with room to spare below its end.
    const int height = hasHeightForWidth() ? 0 : std::max(content.height(), 0);
    return { int(2 * Ink::pageSidePadding) + std::max(content.width(), 0),
        int(Ink::pageTopPadding + Ink::pageBottomPadding) + height };
}

void SettingsPageLayout::resizeEvent(QResizeEvent*)
{
    QRectF content = contentRect(columnRect(QSizeF(size()), m_gutter));
    // A filling page keeps the column's height less the padding; otherwise the content gets the
    // height it needs at this width, whatever height the frame has.
    if (!m_fill)
        content.setHeight(contentHeight(int(content.width())));
    m_content->setGeometry(content.toRect());
}

bool SettingsPageLayout::event(QEvent* event)
{
    // The content's size changed: measure again and place it anew.
    if (event->type() == QEvent::LayoutRequest) {
        // With no QLayout here, a child's updateGeometry arrives as this event. The call passes
        // the new hint on to the parent, and the direct resizeEvent covers a frame that keeps its
        // own size and so gets no resize; its argument is unused, so null will do.
        updateGeometry();
        resizeEvent(nullptr);
    }
    return QWidget::event(event);
}

// --- SettingsPageStack

SettingsPageStack::SettingsPageStack(const QString& title, const std::optional<QString>& subtitle, QWidget* content,
    QWidget* parent)
    : QWidget(parent)
{
    // Has no parent yet: the SettingsPageLayout made below adopts it.
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(int(Ink::sectionSpacing));
    m_header = new InkPageHeader(title, subtitle);
    stack->addWidget(m_header);
    if (content)
        stack->addWidget(content);
    // Without fill the layout reports the height its content needs at a given width, which gives
    // the scroll view its length to scroll.
    m_layout = settingsPageLayout(column, false, false);
    m_scroll = new QXScrollView(m_layout, true, 0);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(inkPageBackground(m_scroll));
    setAccessibleName(title);
}

// --- SettingsSection

SettingsSection::SettingsSection(const std::optional<QString>& title, const std::optional<QString>& footer,
    QWidget* content, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::sectionInnerSpacing));
    if (title) {
        m_header = new InkSectionHeader(*title, footer.value_or(QString()), this);
        // A jump to the section's title brings the whole section into view.
        SettingsRowHighlight::markBlock(this, *title);
    }
    else if (footer)
        m_header = new InkText(*footer, InkFont::mono11(), Ink::inkSecondary, true, this);
    // With neither title nor footer this is null, and the content starts at the very top without a
    // spacing above it.
    if (m_header)
        column->addWidget(m_header);
    if (content)
        column->addWidget(content);
}

// --- InkAppearanceSegment

namespace {

QString segmentTitle(AppAppearance value)
{
    switch (value) {
    case AppAppearance::system:
        return QStringLiteral("System");
    case AppAppearance::light:
        return QStringLiteral("Light");
    case AppAppearance::dark:
        return QStringLiteral("Dark");
    }
    return {};
}

// The width of the line between two segments. resizeEvent leaves this gap and paintEvent fills it,
// so both have to use the same value.
constexpr qreal kRuleWidth = 1;

} // namespace

InkAppearanceSegmentButton::InkAppearanceSegmentButton(AppAppearance value, QWidget* parent)
    : QAbstractButton(parent), m_value(value)
{
    setAccessibleName(segmentTitle(value));
    // The selected look comes from the binding through setSelected; a checkable button would flip
    // its own state on a click.
    setCheckable(false);
    setFocusPolicy(Qt::NoFocus);
    RetroHover::attach(this, { .shape = HoverShape::rectangle(), .tint = Ink::hoverWash, .lift = RetroLift::none,
                                 .cursor = true, .enabled = true });
}

void InkAppearanceSegmentButton::setSelected(bool selected)
{
    // Holds for a new button too: m_selected starts false, and the constructor attached the
    // matching hoverWash tint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    RetroHover::of(this)->setTint(selected ? Ink::primaryHoverWash : Ink::hoverWash);
    update();
}

void InkAppearanceSegmentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_selected)
        painter.fillRect(rect(), Ink::buttonFill.current());
    // Upper case is for the drawing alone; the accessible name keeps "System".
    InkPaint::plainText(painter, QRectF(rect()), Qt::AlignCenter, segmentTitle(m_value).toUpper(), InkFont::button(),
        (m_selected ? Ink::buttonLabel : Ink::ink).current());
}

InkAppearanceSegment::InkAppearanceSegment(Binding<AppAppearance> selection, QWidget* parent)
    : QWidget(parent), m_selection(std::move(selection))
{
    setAccessibleName(QStringLiteral("Appearance"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const AppAppearance values[] = { AppAppearance::system, AppAppearance::light, AppAppearance::dark };
    for (std::size_t i = 0; i < 3; ++i) {
        auto* segment = new InkAppearanceSegmentButton(values[i], this);
        m_segments[i] = segment;
        // The value is copied into the lambda because the local array is gone once the constructor
        // returns.
        connect(segment, &QAbstractButton::clicked, this, [this, value = values[i]] { m_selection.set(value); });
    }
    m_selection.subscribe(this, [this] { refresh(); });
    // The first look is set here, without waiting for a change of the binding.
    refresh();
}

InkAppearanceSegmentButton* InkAppearanceSegment::segment(AppAppearance value) const
{
    // Relies on AppAppearance numbering system, light and dark as 0, 1 and 2, the order in which
    // the constructor fills m_segments.
    return m_segments[std::size_t(value)];
}

void InkAppearanceSegment::refresh()
{
    const AppAppearance current = m_selection.get();
    for (InkAppearanceSegmentButton* s : m_segments)
        s->setSelected(AppAppearances::rawValue(s->value()) == AppAppearances::rawValue(current));
}

QSize InkAppearanceSegment::sizeHint() const
{
    const QFontMetricsF metrics(InkFont::button());
    // Rounded up so that a fractional font height is not cut.
    const int h = int(std::ceil(metrics.height() + 2 * Ink::space8));
    return { 3 * 96, h };
}

QSize InkAppearanceSegment::minimumSizeHint() const { return { 3 * 60, sizeHint().height() }; }

void InkAppearanceSegment::resizeEvent(QResizeEvent*)
{
    // The segments share the row inside the border, the rules between them.
    const qreal inner = width() - 2 * Ink::lineWidth - 2 * kRuleWidth;
    qreal x = Ink::lineWidth;
    for (std::size_t i = 0; i < 3; ++i) {
        // Each right edge is rounded from the whole inner width, so rounding errors do not add up
        // and the last segment ends at the border. An inner width of 100 gives edges at 33, 67 and
        // 100 before border and rules are added, so the segments are 33, 34 and 33 wide.
        const qreal right = Ink::lineWidth + std::round(inner * qreal(i + 1) / 3) + qreal(i) * kRuleWidth;
        m_segments[i]->setGeometry(QRectF(x, Ink::lineWidth, right - x, height() - 2 * Ink::lineWidth).toRect());
        x = right + kRuleWidth;
    }
}

void InkAppearanceSegment::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor border = Ink::border.current();
    // QRect::right() is the last pixel inside the segment, so + 1 is the first pixel of the gap.
    // The rules run the full height, and the border is stroked over their ends afterwards.
    for (std::size_t i = 0; i + 1 < 3; ++i)
        painter.fillRect(QRectF(m_segments[i]->geometry().right() + 1, 0, kRuleWidth, height()), border);
    InkPaint::strokeInside(painter, QRectF(rect()), 0, Ink::lineWidth, border);
}

} // namespace tolvane
