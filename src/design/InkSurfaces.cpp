/*
 * Builds framed surfaces (faces, panes, cards, tiles) and the small painted parts set among them,
 * such as headers, badges, dividers and keycaps. A face lays out its content, paints the fill
 * below it and leaves the outline to a child widget kept on top. Panes and tiles hold such a face,
 * paint the shadow themselves and shift only the face when pressed or lifted, so the shadow stays
 * where it is. As they have no layout of their own, they add the shadow's room to the size hints,
 * place the face by hand and pass on layout requests. Badges and keycaps measure and paint from
 * their arguments, with the widgets as thin wrappers.
 */
#include "design/InkSurfaces.h"

#include "design/ChromeFont.h"
#include "design/InkGlyphString.h"
#include "design/InkPaint.h"
#include "design/InkSymbol.h"
#include "design/RetroHover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tolvane {

// The outline of a face, laid over its content; takes no mouse events.
class InkFaceOutline final : public QWidget {
public:
    // The face is both the parent, which deletes this widget, and the source of radius, line width
    // and colour. These are read at each paint, so a change to them needs only a repaint here.
    explicit InkFaceOutline(InkFace* face) : QWidget(face), m_face(face)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // No background is painted, so the content shows through everywhere inside the outline.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        InkPaint::strokeInside(painter, QRectF(rect()), m_face->m_radius, m_face->m_lineWidth, m_face->m_outline.current());
    }

private:
    InkFace* m_face;
};

namespace {

// The small allowance keeps rounding noise from adding a whole unit: 17.0000000001 gives 17, while
// 17.2 gives 18.
int ceilInt(qreal v) { return int(std::ceil(v - 1e-9)); }

} // namespace

// --- InkFace

InkFace::InkFace(QWidget* content, qreal radius, qreal lineWidth, DynamicColor fill, DynamicColor outline,
    QMargins padding, Qt::Alignment contentAlignment, QWidget* parent)
    : QWidget(parent), m_content(content), m_radius(radius), m_lineWidth(lineWidth), m_fill(fill), m_outline(outline)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content, 0, contentAlignment);
    // The outline is kept out of the layout, so it takes no space from the content; event() gives
    // it the face's full size on each resize.
    m_overlay = new InkFaceOutline(this);
    m_overlay->raise();
}

void InkFace::setLineWidth(qreal width)
{
    // Only the outline depends on the width. The layout's padding stays the same, so a thicker
    // line does not move the content.
    m_lineWidth = width;
    m_overlay->update();
}

// With no fill, paintEvent() draws nothing and whatever lies behind the face shows through.
void InkFace::setFill(std::optional<DynamicColor> fill)
{
    m_fill = fill;
    update();
}

bool InkFace::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (m_overlay)
            m_overlay->setGeometry(rect());
        break;
    case QEvent::ChildAdded: {
        // Content added later stays under the outline.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // The constructor adds the content before the outline exists, and that already sends this
        // event, hence the null test. Layouts are children too, but have no place in the stacking
        // order.
        if (m_overlay && child != m_overlay && child->isWidgetType())
            m_overlay->raise();
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void InkFace::paintEvent(QPaintEvent*)
{
    if (!m_fill)
        return;
    QPainter painter(this);
    InkPaint::fill(painter, QRectF(rect()), m_radius, m_fill->current());
}

// --- QXWordmark

QXWordmark::QXWordmark(qreal size, QWidget* parent)
    : InkText(QCoreApplication::translate("QXWordmark", "tolvane"), chromeFont(size), Ink::ink, false, parent), m_size(size)
{
    // The drawn text goes through translation; the accessible name is fixed.
    setAccessibleName(QStringLiteral("tolvane"));
}

// --- InkDoublePane

InkDoublePane::InkDoublePane(QWidget* content, qreal cornerRadius, qreal borderWidth, DynamicColor fill, bool pressed,
    QWidget* parent)
    : QWidget(parent), m_radius(cornerRadius), m_pressed(pressed)
{
    // No padding and no alignment, so the content fills the whole face.
    m_face = new InkFace(content, cornerRadius, borderWidth, fill, Ink::ink, {}, {}, this);
    setSizePolicy(m_face->sizePolicy());
}

// The shadow needs room to the right and below: at a depth of 3, a face of 100 × 40 asks for 103 ×
// 43.
QSize InkDoublePane::sizeHint() const
{
    const int d = int(Ink::paneDepth);
    return m_face->sizeHint() + QSize(d, d);
}

QSize InkDoublePane::minimumSizeHint() const
{
    const int d = int(Ink::paneDepth);
    return m_face->minimumSizeHint() + QSize(d, d);
}

// The face sits in no layout of this widget, so Qt posts the request here and goes no further.
// Without updateGeometry() the layout around the pane would keep using the old size hint.
bool InkDoublePane::event(QEvent* event)
{
    // The face's content changed its size: pass it on.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

void InkDoublePane::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    place();
    update();
}

// The face is equally large in both states. At a depth of 3, a pane of 103 × 43 has a face of 100
// × 40 at (0, 0), or at (3, 3) when pressed, where it lies exactly over the shadow.
QRectF InkDoublePane::faceRect() const
{
    const qreal d = Ink::paneDepth;
    const QRectF face(0, 0, width() - d, height() - d);
    return m_pressed ? face.translated(d, d) : face;
}

void InkDoublePane::place()
{
    m_face->setGeometry(faceRect().toRect());
}

void InkDoublePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Draws a whole pane without any widgets, for callers that paint it themselves. The frame includes
// the shadow's room, so the face is smaller than the frame by the depth each way, as in
// faceRect().
void InkDoublePane::paint(QPainter& painter, const QRectF& frame, qreal cornerRadius, qreal borderWidth,
    const QColor& fill, bool pressed)
{
    const qreal d = Ink::paneDepth;
    const QRectF rest(frame.topLeft(), frame.size() - QSizeF(d, d));
    // The shadow keeps its place on screen; pressed, the face covers it.
    InkPaint::fill(painter, rest.translated(d, d), cornerRadius, Ink::paneShadow.current());
    const QRectF face = pressed ? rest.translated(d, d) : rest;
    InkPaint::fill(painter, face, cornerRadius, fill);
    InkPaint::strokeInside(painter, face, cornerRadius, borderWidth, Ink::ink.current());
}

// Only the shadow is painted here; the face is a child widget and paints over it afterwards.
void InkDoublePane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal d = Ink::paneDepth;
    InkPaint::fill(painter, QRectF(d, d, width() - d, height() - d), m_radius, Ink::paneShadow.current());
}

// --- InkCard

InkCard::InkCard(QWidget* content, QWidget* parent)
    : InkFace(content, Ink::cardRadius, Ink::cardLineWidth, Ink::cardFill, Ink::ink, {}, Qt::AlignTop, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// --- InkTile

InkTile::InkTile(QWidget* content, bool selected, bool hoverable, QWidget* parent) : QWidget(parent), m_selected(selected)
{
    const int pad = int(Ink::tilePadding);
    // A leading alignment would hold the content at its natural width: expanding content goes in
    // without one, so it takes the tile's whole width.
    const bool fills = content && (content->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
    // The padding is the same for both line widths, so selecting a tile does not shift its
    // content.
    m_face = new InkFace(content, Ink::tileRadius, selected ? Ink::tileLineWidth : Ink::cardLineWidth, Ink::cardFill,
        Ink::ink, QMargins(pad, pad, pad, pad), fills ? Qt::AlignTop : Qt::AlignTop | Qt::AlignLeft, this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Only a selected tile lifts. The frame is a callback, so the face's rectangle is worked out
    // from the tile's size at the moment it is asked for.
    m_hover = RetroHover::attach(this,
        { .shape = HoverShape::roundedRectangle(Ink::tileRadius),
            .tint = Ink::hoverWash,
            .lift = selected ? RetroLift::upLeft : RetroLift::none,
            .cursor = true,
            .enabled = hoverable,
            .frame = [this] { return faceRect(); } });
    connect(m_hover, &RetroHover::changed, this, [this] { place(); });
}

QRectF InkTile::faceRect() const
{
    // Room for the lift above and left of the face, selected or not, so selecting moves nothing.
    const QMargins room = RetroHover::liftRoom(RetroLift::upLeft);
    const qreal d = Ink::paneDepth;
    // This is the face at rest, before any lift. With a room of 2 and a depth of 3, a tile of 200
    // × 100 has its face at (2, 2), 195 × 95 large.
    return { qreal(room.left()), qreal(room.top()), width() - d - room.left(), height() - d - room.top() };
}

void InkTile::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_face->setLineWidth(selected ? Ink::tileLineWidth : Ink::cardLineWidth);
    // The lift has to be set before place(), which reads the offset from the hover.
    m_hover->setLift(selected ? RetroLift::upLeft : RetroLift::none);
    place();
    // The tile itself needs a repaint because its shadow is drawn only while it is selected.
    update();
}

void InkTile::setHoverable(bool hoverable)
{
    m_hover->setEnabled(hoverable);
}

// The inverse of faceRect(): a tile given exactly this size leaves the face exactly its own hint.
// The lift's room is counted even for a tile that is not selected.
QSize InkTile::sizeHint() const
{
    const QMargins room = RetroHover::liftRoom(RetroLift::upLeft);
    const int d = int(Ink::paneDepth);
    return m_face->sizeHint() + QSize(d + room.left(), d + room.top());
}

QSize InkTile::minimumSizeHint() const
{
    const QMargins room = RetroHover::liftRoom(RetroLift::upLeft);
    const int d = int(Ink::paneDepth);
    return m_face->minimumSizeHint() + QSize(d + room.left(), d + room.top());
}

// As in InkDoublePane, the face is placed by hand, so a change in its content's size has to be
// reported to the layout around the tile.
bool InkTile::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

// Called on resize, on selection and whenever the hover reports a change.
void InkTile::place()
{
    const QPointF lift = m_hover->liftOffset();
    // Rounding the offset first moves all edges by the same whole amount, so the face keeps its
    // size during the lift. An offset of -1.4 moves it by -1.
    const QRect at = faceRect().translated(std::round(lift.x()), std::round(lift.y())).toRect();
    // An offset that rounds to the present position leaves the geometry alone.
    if (m_face->geometry() != at)
        m_face->setGeometry(at);
}

void InkTile::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void InkTile::paintEvent(QPaintEvent*)
{
    if (!m_selected)
        return;
    // The shadow stays put while the face lifts.
    QPainter painter(this);
    InkPaint::offsetShadow(painter, faceRect(), Ink::tileRadius, Ink::paneDepth, Ink::paneShadow.current());
}

// --- InkSectionHeader

namespace {

// The 1-pt rule of a header row, taking the rest of the row.
class Rule final : public QWidget {
public:
    explicit Rule(DynamicColor color, qreal leading = 0, QWidget* parent = nullptr)
        : QWidget(parent), m_color(color), m_leading(leading)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // A rule narrower than its indent gets a width of 0, not a negative one.
        painter.fillRect(QRectF(m_leading, 0, std::max<qreal>(0, width() - m_leading), 1), m_color.current());
    }

private:
    DynamicColor m_color;
    qreal m_leading;
};

} // namespace

InkSectionHeader::InkSectionHeader(const QString& title, const QString& caption, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::labelSpacing));
    auto* row = new QHBoxLayout;
    row->setSpacing(int(Ink::space8));
    QFont font = InkFont::caption();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    // Upper-cased the same whatever the locale.
    m_title = new InkText(title.toUpper(), font, Ink::ink, false, this);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    // The stretch of 1 gives the line all the width the title leaves.
    row->addWidget(new Rule(Ink::ink, 0, this), 1, Qt::AlignVCenter);
    column->addLayout(row);
    // Only a null caption leaves the second line out; an empty string that is not null still
    // creates it.
    if (!caption.isNull()) {
        m_caption = new InkText(caption, InkFont::mono11(), Ink::inkSecondary, true, this);
        column->addWidget(m_caption);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With a caption the header's height may depend on its width, and layouts ask for that only if
    // the policy says so. The title row alone does not need it.
    policy.setHeightForWidth(m_caption != nullptr);
    setSizePolicy(policy);
}

// --- InkBadge

namespace {
// Shared by size() and paint(), so the space measured for the text is the space it is drawn in.
constexpr qreal badgeHeight = 17;
constexpr qreal badgePadding = 5;
constexpr qreal badgeRadius = 2;
} // namespace

InkBadge::InkBadge(const QString& text, bool accented, QWidget* parent) : QWidget(parent), m_text(text), m_accented(accented)
{
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Text 30 wide makes a badge of 40 × 17. The height is fixed, whatever the text.
QSizeF InkBadge::size(const QString& text)
{
    const QFontMetricsF fm(InkFont::badge());
    return { fm.horizontalAdvance(text) + 2 * badgePadding, badgeHeight };
}

void InkBadge::paint(QPainter& painter, const QRectF& rect, const QString& text, bool accented)
{
    // Without the accent nothing is filled, so the background shows inside the outline.
    if (accented)
        InkPaint::fill(painter, rect, badgeRadius, Ink::buttonFill.current());
    InkPaint::strokeInside(painter, rect, badgeRadius, Ink::lineWidth, Ink::border.current());
    InkPaint::plainText(painter, rect.adjusted(badgePadding, 0, -badgePadding, 0), Qt::AlignCenter | Qt::TextSingleLine,
        text, InkFont::badge(), (accented ? Ink::buttonLabel : Ink::ink).current());
}

QSize InkBadge::sizeHint() const
{
    const QSizeF s = size(m_text);
    return { ceilInt(s.width()), ceilInt(s.height()) };
}

void InkBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The exact size is used, not the widget's rounded one: a badge 40.4 wide is drawn as such in
    // a widget of 41.
    paint(painter, QRectF(QPointF(0, 0), size(m_text)), m_text, m_accented);
}

// --- InkDivider

InkDivider::InkDivider(qreal leading, QWidget* parent) : QWidget(parent), m_leading(leading)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// One more than the indent, so that some of the line still shows at this width: an indent of 12
// gives 13.
QSize InkDivider::sizeHint() const { return { ceilInt(m_leading) + 1, 1 }; }

void InkDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRectF(m_leading, 0, std::max<qreal>(0, width() - m_leading), 1), Ink::rule.current());
}

// --- InkIconChip

InkIconChip::InkIconChip(const QString& systemName, DynamicColor tint, QWidget* parent)
    : QWidget(parent), m_name(systemName), m_tint(tint)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void InkIconChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF chip(0, 0, side, side);
    // Half of the space left over goes on each side, which centres the symbol in the chip.
    const QRectF symbol(QPointF((side - symbolSide) / 2, (side - symbolSide) / 2), QSizeF(symbolSide, symbolSide));
    InkSymbol::paint(painter, symbol, m_name, m_tint.current());
    InkPaint::strokeInside(painter, chip, 3, Ink::lineWidth, Ink::ink.current());
}

// --- InkKeycap

namespace {

// Measuring and drawing both take the font from here; with different fonts a label might not fit
// its key.
QFont keycapFont(bool compact)
{
    return compact ? InkFont::keycapCompact() : InkFont::keycap();
}

} // namespace

InkKeycap::InkKeycap(const QString& label, bool compact, QWidget* parent) : QWidget(parent), m_label(label), m_compact(compact)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A key is at least square and widens with its label: 9 wide gives 9 + 14 = 23, so 26 × 26, while
// 40 wide gives 54 × 26. A label that stands for a painted symbol counts as 13, or 11 when
// compact, giving keys 27 or 23 wide.
QSizeF InkKeycap::faceSize(const QString& label, bool compact)
{
    const qreal minimum = compact ? 22 : 26;
    const qreal pad = compact ? 6 : 7;
    const qreal labelWidth = InkMissingGlyphs::fromRawValue(label) ? (compact ? 11 : 13)
                                                                     : QFontMetricsF(keycapFont(compact)).horizontalAdvance(label);
    return { std::max(minimum, labelWidth + 2 * pad), minimum };
}

// topLeft is the corner of the key's face. The shadow reaches below the size given by faceSize(),
// so the caller has to leave Ink::paneDepth free there. The painter's state is saved and restored,
// so the text hint set here does not leak to the caller.
void InkKeycap::paint(QPainter& painter, QPointF topLeft, const QString& label, bool compact)
{
    const QRectF face(topLeft, faceSize(label, compact));
    painter.save();
    // The shadow falls straight down only, below the key's frame.
    InkPaint::fill(painter, face.translated(0, Ink::paneDepth), Ink::keycapRadius, Ink::paneShadow.current());
    InkPaint::fill(painter, face, Ink::keycapRadius, Ink::keycapFace.current());
    InkPaint::strokeInside(painter, face, Ink::keycapRadius, Ink::lineWidth, Ink::border.current());
    const QColor ink = Ink::ink.current();
    if (const auto symbol = InkMissingGlyphs::fromRawValue(label)) {
        // Must match the symbol widths in faceSize(), or the padding on both sides would no longer
        // be right.
        const qreal box = compact ? 11 : 13;
        InkMissingGlyphs::paint(painter, *symbol, QRectF(face.center() - QPointF(box / 2, box / 2), QSizeF(box, box)), ink);
    } else {
        painter.setRenderHint(QPainter::TextAntialiasing);
        InkPaint::plainText(painter, face, Qt::AlignCenter | Qt::TextSingleLine, label, keycapFont(compact), ink);
    }
    painter.restore();
}

// The shadow adds to the height only, as it falls straight down.
QSize InkKeycap::sizeHint() const
{
    const QSizeF face = faceSize(m_label, m_compact);
    return { ceilInt(face.width()), ceilInt(face.height() + Ink::paneDepth) };
}

void InkKeycap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_label, m_compact);
}

InkKeycapRow::InkKeycapRow(const QStringList& keys, bool compact, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(compact ? 4 : 6);
    // The caps keep the order of the list, and a key named twice gets two caps. The row is their
    // parent and deletes them; m_keys only refers to them.
    for (const QString& key : keys) {
        auto* cap = new InkKeycap(key, compact, this);
        m_keys.append(cap);
        row->addWidget(cap, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace tolvane
