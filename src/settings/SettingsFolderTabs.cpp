/*
 * Draws a row of page tabs as one strip, with an optional search button at its right end. The tab
 * widgets supply geometry, clicks and hover state but paint nothing themselves; the strip draws
 * their faces, labels and outlines in its own paintEvent. layoutTabs produces what that painting
 * reads: each tab's geometry, the shared inset and the selected tab's frame. A click or shortcut
 * travels out as tabChosen and comes back through setSelection, which updates the tab states, lays
 * out again and repaints.
 */
#include "settings/SettingsFolderTabs.h"

#include "design/ChromeFont.h"
#include "design/InkPaint.h"
#include "design/InkSymbol.h"
#include "design/RetroHover.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QShortcut>
#include <cmath>

namespace tolvane {

DynamicColor tabAccentColor(SettingsTabAccent accent)
{
    // The switch has no default, so a compiler that checks enum switches can point out a newly
    // added accent. A value that matches no case falls through to the plain ink colour.
    switch (accent) {
    case SettingsTabAccent::red:
        return Ink::tabRed;
    case SettingsTabAccent::purple:
        return Ink::tabPurple;
    case SettingsTabAccent::blue:
        return Ink::tabBlue;
    case SettingsTabAccent::green:
        return Ink::tabGreen;
    case SettingsTabAccent::orange:
        return Ink::tabOrange;
    case SettingsTabAccent::teal:
        return Ink::tabTeal;
    case SettingsTabAccent::pink:
        return Ink::tabPink;
    }
    return Ink::ink;
}

namespace {
// Hover tint, tab outline and shelf line all take their colour from here, so a page shows one
// accent throughout.
DynamicColor accentOf(SettingsPage page) { return tabAccentColor(SettingsTabs::tabAccent(page)); }
constexpr qreal tabHoverTint = 0.14;
} // namespace

// The path starts and ends at the bottom corners, so leaving it open omits just the bottom edge.
// Fills and the hover shape need it closed; the outline stroke needs it open, because the shelf
// line runs there.
QPainterPath folderTabPath(const QRectF& rect, bool closeBottom)
{
    QPainterPath path;
    path.moveTo(rect.bottomLeft());
    path.lineTo(rect.topLeft());
    path.lineTo(rect.topRight());
    path.lineTo(rect.bottomRight());
    if (closeBottom)
        path.closeSubpath();
    return path;
}

QPainterPath selectedTabShelfPath(const QRectF& strip, const QRectF& gap, qreal lineWidth)
{
    // A stroke is centred on its path, so half a line width of offset keeps the whole line inside
    // the strip. With a strip 38 high and a line of 2, y is 37 and the stroke covers 36 to 38.
    const qreal y = strip.bottom() - lineWidth / 2;
    QPainterPath path(QPointF(strip.left(), y));
    if (gap.isNull() || gap.isEmpty() || gap.width() <= 1) {
        path.lineTo(strip.right(), y);
        return path;
    }
    // The top edge is moved down by the same half width, so the stroke stays within the frame's
    // top. The two sides are not moved: their strokes straddle the frame's left and right edges.
    const qreal t = gap.top() + lineWidth / 2;
    path.lineTo(gap.left(), y);
    path.lineTo(gap.left(), t);
    path.lineTo(gap.right(), t);
    path.lineTo(gap.right(), y);
    path.lineTo(strip.right(), y);
    return path;
}

// --- SettingsPageLabel

SettingsPageLabel::SettingsPageLabel(SettingsPage page, QWidget* parent) : QWidget(parent), m_page(page)
{
    setAccessibleName(title(page));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsPageLabel::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

QSizeF SettingsPageLabel::size(SettingsPage page)
{
    const QFontMetricsF metrics(InkFont::tab());
    return { symbolSide + spacing + metrics.horizontalAdvance(SettingsTabs::tabTitle(page)),
        std::max(symbolSide, metrics.height()) };
}

void SettingsPageLabel::paint(QPainter& painter, const QRectF& rect, SettingsPage page, const QColor& color)
{
    // Only the natural height is used, to centre the text line. The width comes from the
    // rectangle, so a caller may pass less than size() asks for.
    const QSizeF natural = size(page);
    const qreal top = rect.top() + (rect.height() - natural.height()) / 2;
    const QRectF symbol(rect.left(), rect.top() + (rect.height() - symbolSide) / 2, symbolSide, symbolSide);
    InkSymbol::paint(painter, symbol, SettingsTabs::tabSymbol(page), color);
    const qreal textLeft = symbol.right() + spacing;
    // Clamped at zero for a rectangle that ends before the text begins; the symbol is still drawn
    // at its full side.
    const qreal textWidth = std::max<qreal>(rect.right() - textLeft, 0);
    // A tab narrower than its title (a very narrow window) cuts it.
    const QString title = QFontMetricsF(InkFont::tab()).elidedText(SettingsTabs::tabTitle(page), Qt::ElideRight, textWidth + 1);
    // The extra unit of width, here and in the elision above, gives slack for fractional text
    // metrics, so a title that just fits is not cut by rounding.
    InkPaint::plainText(painter, QRectF(textLeft, top, textWidth + 1, natural.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title, InkFont::tab(), color);
}

// toSize rounds to the nearest integer and may round down, so one pixel is added. A natural width
// of 61.4 becomes 61, then 62.
QSize SettingsPageLabel::sizeHint() const { return size(m_page).toSize() + QSize(1, 0); }

void SettingsPageLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The token is resolved at paint time, so each repaint uses the colour current at that moment.
    // The strip does not come through here; it calls the static paint with a colour of its own.
    paint(painter, QRectF(rect()), m_page, m_color.current());
}

// --- SettingsSearchAffordance

namespace {
const QString kSearchGlyph = QStringLiteral("⌕");
const QString kSearchKeys = QStringLiteral("⌃K");
constexpr qreal kSearchGap = Ink::space4;
QFont searchGlyphFont() { return chromeFont(11); }
QFont searchKeysFont() { return chromeFont(10); }
} // namespace

SettingsSearchAffordance::SettingsSearchAffordance(QWidget* parent) : QAbstractButton(parent)
{
    setToolTip(QStringLiteral("Search settings (⌃K)"));
    setAccessibleName(QStringLiteral("Search settings"));
    setFocusPolicy(Qt::NoFocus);
    RetroHover::attach(this, { .shape = HoverShape::rectangle(), .tint = Ink::hoverWash, .lift = RetroLift::none,
                                 .cursor = true, .enabled = true });
}

// Uses the same fonts, gap and padding as paintEvent; change them together or the text no longer
// fits the face. Sizes are rounded up: a content width of 28.5 plus 8 on each side gives 44.5, so
// 45.
QSize SettingsSearchAffordance::sizeHint() const
{
    const QFontMetricsF glyph(searchGlyphFont()), keys(searchKeysFont());
    const qreal w = glyph.horizontalAdvance(kSearchGlyph) + kSearchGap + keys.horizontalAdvance(kSearchKeys);
    const qreal h = std::max(glyph.height(), keys.height());
    return { int(std::ceil(w + 2 * Ink::space8)), int(std::ceil(h + 2 * Ink::space4)) };
}

void SettingsSearchAffordance::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(rect());
    InkPaint::fill(painter, face, 0, Ink::wash.current());
    const QColor color = RetroHoverForeground { Ink::inkSecondary, Ink::ink }.resolve(this);
    const QFontMetricsF glyph(searchGlyphFont()), keys(searchKeysFont());
    const qreal glyphWidth = glyph.horizontalAdvance(kSearchGlyph);
    const QRectF inner = face.adjusted(Ink::space8, Ink::space4, -Ink::space8, -Ink::space4);
    InkPaint::plainText(painter, QRectF(inner.left(), inner.top(), glyphWidth + 1, inner.height()),
        Qt::AlignLeft | Qt::AlignVCenter, kSearchGlyph, searchGlyphFont(), color);
    const qreal keysLeft = inner.left() + glyphWidth + kSearchGap;
    InkPaint::plainText(painter, QRectF(keysLeft, inner.top(), inner.right() - keysLeft + 1, inner.height()),
        Qt::AlignLeft | Qt::AlignVCenter, kSearchKeys, searchKeysFont(), color);
    // Stroked after the fill, and inside the face, so the wash cannot cover the border and the
    // widget's edge does not clip it.
    InkPaint::strokeInside(painter, face, 0, Ink::lineWidth, Ink::border.current());
}

// --- SettingsFolderTab

SettingsFolderTab::SettingsFolderTab(SettingsPage page, QWidget* parent) : QAbstractButton(parent), m_page(page)
{
    setAccessibleName(title(page));
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    // The hover shape is built from the same closed path that fills the tab, so the two outlines
    // match.
    RetroHover::attach(this, { .shape = HoverShape::custom([](const QRectF& r) { return folderTabPath(r, true); }),
                                 .tint = accentOf(page).withOpacity(tabHoverTint), .lift = RetroLift::none,
                                 .cursor = true, .enabled = true });
}

// Left empty because the strip draws the tab. The override has to exist, since QAbstractButton
// declares paintEvent pure virtual.
void SettingsFolderTab::paintEvent(QPaintEvent*) { }

bool SettingsFolderTab::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// --- SettingsFolderTabs

SettingsFolderTabs::SettingsFolderTabs(SettingsPage selection, std::function<void()> onSearch, QWidget* parent)
    : QWidget(parent), m_selection(selection)
{
    setAccessibleName(QStringLiteral("Settings"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(height));
    const auto& order = SettingsPages::sidebarOrder();
    // The other methods dereference every entry of m_tabs without a null check, so the order must
    // fill all eight slots and no more.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const SettingsPage page = order[i];
        auto* tab = new SettingsFolderTab(page, this);
        m_tabs[i] = tab;
        connect(tab, &QAbstractButton::clicked, this, [this, page] { Q_EMIT tabChosen(page); });
        // Hover changes must repaint the strip, not the tab, because the label colour that depends
        // on hover is drawn there.
        connect(RetroHover::of(tab), &RetroHover::changed, this, qOverload<>(&QWidget::update));
        auto* shortcut = new QShortcut(SettingsTabs::tabShortcutKey(page), this);
        // Window context lets the shortcut work wherever the focus is in the window; the tabs
        // themselves never take focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, page] { Q_EMIT tabChosen(page); });
    }
    // Without a search action m_search stays null, and both sizeHint and layoutTabs then reserve
    // no room for the button.
    if (onSearch) {
        m_search = new SettingsSearchAffordance(this);
        connect(m_search, &QAbstractButton::clicked, this, [onSearch = std::move(onSearch)] { onSearch(); });
    }
    updateTabStates();
}

SettingsFolderTab* SettingsFolderTabs::tab(SettingsPage page) const
{
    for (SettingsFolderTab* t : m_tabs) {
        if (t->page() == page)
            return t;
    }
    return nullptr;
}

void SettingsFolderTabs::setSelection(SettingsPage page)
{
    // Setting the same page again does nothing. No signal is emitted in either case, so an owner
    // can call this from its tabChosen handler without starting a loop.
    if (m_selection == page)
        return;
    m_selection = page;
    updateTabStates();
    // Needed even though no width changes: layoutTabs is where m_selectedFrame is recorded, and it
    // reads m_selection, which must already be updated. Otherwise the shelf would still rise
    // around the previous tab.
    layoutTabs();
    update();
}

void SettingsFolderTabs::updateTabStates()
{
    for (SettingsFolderTab* t : m_tabs) {
        const bool selected = t->page() == m_selection;
        t->setChecked(selected);
        // The selected tab shows no hover tint and no hand.
        RetroHover::of(t)->setEnabled(!selected);
    }
}

QSize SettingsFolderTabs::sizeHint() const
{
    // Asks for the full space12 inset on both sides of each label. It is a preference; layoutTabs
    // copes with less.
    qreal w = 2 * Ink::pageSidePadding;
    for (SettingsFolderTab* t : m_tabs)
        w += SettingsPageLabel::size(t->page()).width() + 2 * Ink::space12 + Ink::tabGap;
    if (m_search)
        w += Ink::space8 + m_search->sizeHint().width();
    return { int(std::ceil(w)), int(height) };
}

// A zero minimum width lets the window become narrower than the tabs' natural row.
QSize SettingsFolderTabs::minimumSizeHint() const { return { 0, int(height) }; }

void SettingsFolderTabs::resizeEvent(QResizeEvent*) { layoutTabs(); }

void SettingsFolderTabs::layoutTabs()
{
    // The tabs keep clear of the search button: on a narrow window their side insets give way
    // first (down to minInset), then the labels share what is left and cut their titles.
    const QSize searchHint = m_search ? m_search->sizeHint() : QSize();
    // The width left for the tabs themselves, after the side padding, the gaps between tabs and
    // the search button with its own gap. It can be negative on a tiny window; the clamps below
    // handle that.
    const qreal room = width() - 2 * Ink::pageSidePadding - (m_search ? searchHint.width() + Ink::space8 : 0)
        - (m_tabs.size() - 1) * Ink::tabGap;
    qreal labels = 0;
    for (SettingsFolderTab* t : m_tabs)
        labels += std::ceil(SettingsPageLabel::size(t->page()).width());
    const qreal count = qreal(m_tabs.size());
    // Spare room is split over two sides of each tab. With 8 tabs, labels of 500 and room of 660,
    // the inset is 160 / 16 = 10. With room of 532 it would be 2, so minInset, 4, applies.
    m_inset = std::clamp((room - labels) / (2 * count), minInset, qreal(Ink::space12));
    // An equal share per label once the insets are taken. In the 532 example this is (532 - 64) /
    // 8 = 58.5, and labels plus insets need 564, so titles are cut.
    const qreal labelRoom = std::max<qreal>((room - 2 * m_inset * count) / count, 0);
    const bool cut = labels + 2 * m_inset * count > room;
    qreal x = Ink::pageSidePadding;
    for (SettingsFolderTab* t : m_tabs) {
        qreal label = std::ceil(SettingsPageLabel::size(t->page()).width());
        if (cut)
            label = std::min(label, std::floor(labelRoom));
        const qreal w = std::floor(label + 2 * m_inset);
        const QRectF frame(x, Ink::space8, w, Ink::tabHeight);
        t->setGeometry(frame.toRect());
        if (t->page() == m_selection)
            m_selectedFrame = frame;
        x += w + Ink::tabGap;
    }
    if (m_search) {
        // The button is centred in the part above the shelf line, not in the full height.
        const qreal strip = height - Ink::lineWidth;
        m_search->setGeometry(QRectF(width() - Ink::pageSidePadding - searchHint.width(),
            (strip - searchHint.height()) / 2, searchHint.width(), searchHint.height()).toRect());
        m_search->raise();
    }
}

void SettingsFolderTabs::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds(rect());
    painter.fillRect(bounds, Ink::wash.current());
    // A band of paper lies under the shelf line, so the stretch left open below the selected tab
    // matches its paper face.
    painter.fillRect(QRectF(0, bounds.bottom() - Ink::lineWidth, bounds.width(), Ink::lineWidth), Ink::paper.current());

    painter.setRenderHint(QPainter::Antialiasing);
    const auto paintTab = [&](const SettingsFolderTab* t) {
        const bool selected = t->page() == m_selection;
        const QRectF frame(t->geometry());
        painter.fillPath(folderTabPath(frame, true), (selected ? Ink::paper : Ink::wash).current());
        const QColor labelColor = selected ? Ink::ink.current() : RetroHoverForeground { Ink::inkSecondary, Ink::ink }.resolve(t);
        SettingsPageLabel::paint(painter, frame.adjusted(m_inset, 0, -m_inset, 0), t->page(), labelColor);
        // The selected tab gets no outline here, since the shelf line drawn last goes around it.
        if (!selected) {
            QPen pen(accentOf(t->page()).current(), Ink::lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            painter.strokePath(folderTabPath(frame, false), pen);
        }
    };
    // The selected tab stands above its neighbours.
    const SettingsFolderTab* selectedTab = nullptr;
    for (const SettingsFolderTab* t : m_tabs) {
        if (t->page() == m_selection)
            selectedTab = t;
        else
            paintTab(t);
    }
    if (selectedTab)
        paintTab(selectedTab);

    // Drawn after all the tabs, so it covers the lower ends of their outlines. Until a layout has
    // run the frame is null and the line is straight.
    QPen shelf(accentOf(m_selection).current(), Ink::lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    shelf.setMiterLimit(10);
    painter.strokePath(selectedTabShelfPath(bounds, m_selectedFrame), shelf);
}

} // namespace tolvane
