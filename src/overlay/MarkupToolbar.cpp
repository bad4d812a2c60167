/*
 * Builds the markup bar from small hand-painted controls and keeps it in step with the session's
 * markup. Commands go one way: a press on a PressSurface or a click on a button or swatch calls
 * the session. State comes back the other way: the session's change signals lead to refresh(),
 * which sets highlights, enabled states and the selected swatch. A control therefore never marks
 * itself as chosen. The session is held through guarded pointers, so the controls do nothing once
 * it is gone.
 */
#include "overlay/MarkupToolbar.h"

#include "design/DesignTokens.h"
#include "design/InkPaint.h"
#include "design/InkSymbol.h"
#include "design/RetroHover.h"
#include "session/MarkupMode.h"
#include "session/SessionMarkup.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace tolvane {

namespace {

// The symbol squares: the tools' glyphs at the title size, undo and redo at the button size.
constexpr qreal kToolGlyph = 16;
constexpr qreal kButtonGlyph = 14;

// Works on a QRectF so that the centre is exact: a side of 16 in a 36 by 32 frame starts at (10,
// 8).
QRectF centredSquare(const QRectF& frame, qreal side)
{
    return QRectF(frame.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
}

QString capitalised(const QString& name)
{
    return name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
}

struct ToolFace {
    AnnotationTool tool;
    const char* symbol;
    const char* title;
};

constexpr ToolFace kTools[] = {
    { AnnotationTool::pen, "pencil.tip", "Pen" },
    { AnnotationTool::highlighter, "highlighter", "Highlighter" },
    { AnnotationTool::arrow, "arrow.up.right", "Arrow" },
    { AnnotationTool::rectangle, "rectangle", "Rectangle" },
    { AnnotationTool::text, "character.cursor.ibeam", "Text" },
};

// A one-wide ink line with Ink::space4 of room on each side, which adds to the row's own spacing.
// The mouse passes through it to the bar beneath.
class ToolbarSeparator final : public QWidget {
public:
    explicit ToolbarSeparator(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(int(Ink::space4 * 2 + 1), 22);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(Ink::space4, 0, 1, height()), Ink::ink.current());
    }
};

} // namespace

// --- PressSurface

PressSurface::PressSurface(QString symbol, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_action(std::move(action))
{
    setFixedSize(36, 32);
    // Pressing a control must not take the keyboard focus from whatever holds it; the other
    // controls of the bar do the same.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    m_hover = RetroHover::attach(this,
        { .shape = HoverShape::roundedRectangle(Ink::controlRadius),
            .tint = Ink::hoverWash,
            .lift = RetroLift::none,
            .cursor = false,
            .enabled = true });
}

void PressSurface::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    // The wash lies over a different ground once highlighted, so its tint changes together with
    // the fill and the glyph colour in paintEvent().
    m_hover->setTint(highlighted ? Ink::primaryHoverWash : Ink::hoverWash);
    update();
}

void PressSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    if (m_highlighted)
        InkPaint::fill(painter, frame, Ink::controlRadius, Ink::buttonFill.current());
    InkSymbol::paint(painter, centredSquare(frame, kToolGlyph), m_symbol,
        (m_highlighted ? Ink::buttonLabel : Ink::ink).current());
}

// Only the left button acts; other presses are ignored and so go on to the parent. A double click
// acts twice, because Qt passes its second press here by default and the release in between has
// cleared the latch.
void PressSurface::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_armed)
        return;
    // Set before the action runs: an action that hides the bar reaches hideEvent() within this
    // call, and setting the latch afterwards would leave it on and swallow the next press.
    m_armed = true;
    if (m_action)
        m_action();
}

// Qt sends the release to the widget that took the press, even when the pointer has left it, so
// dragging off still clears the latch.
void PressSurface::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_armed = false;
    event->accept();
}

// Hiding the bar also sends this event to its visible children, so the latch is cleared without
// the bar knowing about it.
void PressSurface::hideEvent(QHideEvent* event)
{
    // A press that hid the bar gets no release: the next press must act.
    m_armed = false;
    QWidget::hideEvent(event);
}

// --- ToolbarGlyphButton

ToolbarGlyphButton::ToolbarGlyphButton(QString symbol, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
{
    setFixedSize(36, 32);
    setFocusPolicy(Qt::NoFocus);
    m_hover = RetroHover::attach(this,
        { .shape = HoverShape::roundedRectangle(Ink::controlRadius),
            .tint = Ink::hoverWash,
            .lift = RetroLift::none,
            .cursor = false,
            .enabled = isEnabled() });
}

// The hover wash has its own enabled flag, which the constructor sets once; this keeps it equal to
// the button's as refresh() switches undo and redo on and off.
void ToolbarGlyphButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        m_hover->setEnabled(isEnabled());
    QAbstractButton::changeEvent(event);
}

void ToolbarGlyphButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = Ink::ink.current();
    // Scales the ink's own alpha instead of replacing it, so a translucent ink stays in
    // proportion.
    ink.setAlphaF(ink.alphaF() * (isEnabled() ? 1.0 : 0.35));
    InkSymbol::paint(painter, centredSquare(rect(), kButtonGlyph), m_symbol, ink);
}

// --- ToolbarSwatch

ToolbarSwatch::ToolbarSwatch(InkColor color, QWidget* parent) : QAbstractButton(parent), m_color(std::move(color))
{
    setFixedSize(28, 32);
    setFocusPolicy(Qt::NoFocus);
    RetroHover::attach(this,
        { .shape = HoverShape::circle(), .tint = Ink::hoverWash, .lift = RetroLift::none, .cursor = false, .enabled = true });
}

// Tells near-white by the sum of the channels: white gives 3 and gets 0.55, while yellow (1, 1, 0)
// gives 2 and gets 0.35.
double ToolbarSwatch::outlineOpacity(const InkColor& color)
{
    return color.red + color.green + color.blue > 2.7 ? 0.55 : 0.35;
}

void ToolbarSwatch::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void ToolbarSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Converted first, because QRect::center() rounds to whole pixels: a 28 by 32 swatch would
    // give (13, 15) instead of (14, 16).
    const QPointF centre = QRectF(rect()).center();
    const QRectF dot(centre - QPointF(7, 7), QSizeF(14, 14));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(float(m_color.red), float(m_color.green), float(m_color.blue)));
    painter.drawEllipse(dot);
    QColor outline = Ink::ink.current();
    outline.setAlphaF(outlineOpacity(m_color));
    const qreal w = Ink::lineWidth;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outline, w));
    // A pen is centred on its path, so the path is inset by half the line width to keep the
    // outline within the dot; the ring below does the same.
    painter.drawEllipse(dot.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    if (m_selected) {
        // The ring is 20 across around the dot of 14, which leaves it 4 from each side of the
        // 28-wide swatch.
        const QRectF ring = dot.adjusted(-3, -3, 3, 3);
        painter.setPen(QPen(Ink::ink.current(), w));
        painter.drawEllipse(ring.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
}

// --- MarkupToolbar

MarkupToolbar::MarkupToolbar(SessionMarkup& markup, QWidget* parent) : QWidget(parent), m_markup(&markup)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    // 32-tall controls centred in the 54-tall bar.
    const int vertical = (barHeight - 32) / 2;
    row->setContentsMargins(int(Ink::space12), vertical, int(Ink::space12), vertical);
    row->setSpacing(int(Ink::space4));
    // The layout fixes the bar at its content's size, so it can't be stretched; the margins of 11
    // above and below the 32-tall controls make up barHeight.
    row->setSizeConstraint(QLayout::SetFixedSize);

    // Each handler copies this guarded pointer and tests it, since the session may be destroyed
    // before the bar.
    QPointer<SessionMarkup> session = m_markup;
    const auto described = [](QWidget* control, const QString& tip, const QString& name) {
        control->setToolTip(tip);
        control->setAccessibleName(name);
        return control;
    };

    m_capture = new PressSurface(QStringLiteral("viewfinder"), [session] {
        if (session)
            session->togglePen();
    }, this);
    row->addWidget(described(m_capture, QStringLiteral("Capture a snippet"), QStringLiteral("Capture")));
    row->addWidget(new ToolbarSeparator(this));
    for (const ToolFace& face : kTools) {
        const AnnotationTool tool = face.tool;
        auto* control = new PressSurface(QString::fromLatin1(face.symbol), [session, tool] {
            if (session)
                session->setTool(tool);
        }, this);
        const QString title = QString::fromLatin1(face.title);
        row->addWidget(described(control, title, title));
        // Kept in pairs so that refresh() and toolControl() can find the control of a tool.
        m_tools.append({ tool, control });
    }
    row->addWidget(new ToolbarSeparator(this));
    m_undo = new ToolbarGlyphButton(QStringLiteral("arrow.uturn.backward"), this);
    m_redo = new ToolbarGlyphButton(QStringLiteral("arrow.uturn.forward"), this);
    connect(m_undo, &QAbstractButton::clicked, this, [session] {
        if (session)
            session->undo();
    });
    connect(m_redo, &QAbstractButton::clicked, this, [session] {
        if (session)
            session->redo();
    });
    row->addWidget(described(m_undo, QStringLiteral("Undo"), QStringLiteral("Undo")));
    row->addWidget(described(m_redo, QStringLiteral("Redo"), QStringLiteral("Redo")));
    row->addWidget(new ToolbarSeparator(this));
    for (const InkColor& color : InkColor::palette()) {
        auto* swatch = new ToolbarSwatch(color, this);
        // The colour is captured by value because the handler outlives the loop variable.
        connect(swatch, &QAbstractButton::clicked, this, [session, color] {
            if (session)
                session->setColor(color);
        });
        row->addWidget(described(swatch, capitalised(color.name), color.name));
        m_swatches.append(swatch);
    }

    // Each of these signals leads to the same full refresh. That costs little, as the setters
    // return early when nothing changes and only the controls that differ repaint.
    connect(&markup, &SessionMarkup::markupModeChanged, this, &MarkupToolbar::refresh);
    connect(&markup, &SessionMarkup::toolChanged, this, &MarkupToolbar::refresh);
    connect(&markup, &SessionMarkup::colorChanged, this, &MarkupToolbar::refresh);
    connect(&markup, &SessionMarkup::undoStateChanged, this, &MarkupToolbar::refresh);
    // The signals report changes only, so the first state has to be read here.
    refresh();
}

QSize MarkupToolbar::sizeHint() const
{
    return QSize(layout()->sizeHint().width(), barHeight);
}

// Returns null for a tool that has no control in the bar.
PressSurface* MarkupToolbar::toolControl(AnnotationTool tool) const
{
    for (const auto& [t, control] : m_tools) {
        if (t == tool)
            return control;
    }
    return nullptr;
}

void MarkupToolbar::refresh()
{
    // With the session gone the bar keeps showing its last state.
    if (!m_markup)
        return;
    // Capture and the tools exclude each other: outside annotate mode capture alone is lit, and in
    // it only the session's current tool, even though the session still has a tool while
    // capturing.
    const bool annotate = m_markup->markupMode() == MarkupMode::annotate;
    m_capture->setHighlighted(!annotate);
    for (const auto& [tool, control] : m_tools)
        control->setHighlighted(annotate && m_markup->tool() == tool);
    m_undo->setEnabled(m_markup->canUndo());
    m_redo->setEnabled(m_markup->canRedo());
    const InkColor current = m_markup->color();
    for (ToolbarSwatch* swatch : m_swatches)
        swatch->setSelected(swatch->color() == current);
}

void MarkupToolbar::showEvent(QShowEvent* event)
{
    // The session may have restored its ink without a signal.
    refresh();
    QWidget::showEvent(event);
}

// Paints the rounded card itself; the corners outside it stay clear because the constructor asked
// for a translucent background. The border is drawn inside the frame, where the widget's edge
// can't cut it.
void MarkupToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, width(), height());
    InkPaint::fill(painter, frame, Ink::cardRadius, Ink::paper.current());
    InkPaint::strokeInside(painter, frame, Ink::cardRadius, Ink::lineWidth, Ink::ink.current());
}

} // namespace tolvane
