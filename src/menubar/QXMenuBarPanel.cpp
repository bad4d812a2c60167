/*
 * Builds and paints the tray panel: the model's items become a column of widgets, one per item in
 * the same order, and a shared index ties m_items to m_widgets. setItems() updates the widgets in
 * place while the list keeps its shape and otherwise rebuilds them, then settles layout and size
 * and emits contentChanged(). A row's click goes back through run(), which looks up its command in
 * m_commands. Rows measure, wrap and paint their own titles, and the border must stay the topmost
 * child because it is drawn over their faces.
 */
#include "menubar/QXMenuBarPanel.h"

#include "app/AppSettings.h"
#include "design/DesignTokens.h"
#include "design/InkGlyphString.h"
#include "design/InkPaint.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/RetroHover.h"
#include "diagnostics/PerfSuite.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace tolvane {

namespace {

constexpr int kPadH = int(Ink::space12);
constexpr int kPadV = int(Ink::space8);
// The whole-pixel depth of the shadow: the outer margins, faceRect(), windowShape() and the size
// hints all reserve this much, so they have to change together.
constexpr int kDepth = int(Ink::paneDepth);

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A 1-pt ink rule across the column.
class MenuDivider : public QWidget {
public:
    explicit MenuDivider(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Ink::ink.current());
    }
};

// The wordmark, padded, with a 1-pt ink rule along its bottom edge.
class MenuHeader : public QWidget {
public:
    explicit MenuHeader(QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(kPadH, kPadV, kPadH, kPadV);
        layout->setSpacing(0);
        layout->addWidget(new QXWordmark(11, this));
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), Ink::ink.current());
    }
};

// The column's border, laid over the rows so a hovered row's face meets it.
class MenuBorder : public QWidget {
public:
    explicit MenuBorder(QWidget* parent) : QWidget(parent)
    {
        // The border covers the whole column, so without this it would take the hovers and clicks
        // meant for the rows beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        InkPaint::strokeInside(painter, QRectF(rect()), 0, Ink::lineWidth, Ink::ink.current());
    }
};

// The column: keeps the border over everything it holds.
class MenuColumn : public QWidget {
public:
    explicit MenuColumn(QWidget* parent) : QWidget(parent) { m_border = new MenuBorder(this); }
    QWidget* border() const { return m_border; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The border is in no layout, so it has to be sized by hand whenever the column changes.
        m_border->setGeometry(rect());
        m_border->raise();
    }
    void childEvent(QChildEvent* event) override
    {
        QWidget::childEvent(event);
        // A child added later is stacked above the border, so the border is raised again on the
        // next turn of the event loop. m_border is still null when the border's own arrival is
        // reported, during construction.
        if (event->added() && m_border)
            QTimer::singleShot(0, m_border, [border = QPointer<QWidget>(m_border)] {
                if (border)
                    border->raise();
            });
    }

private:
    QWidget* m_border = nullptr;
};

} // namespace

// --- QXMenuRow

QXMenuRow::QXMenuRow(const QString& title, bool disabled, QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_Hover);
    setText(title);
    setAccessibleName(title);
    // For a disabled row this reaches changeEvent() before m_fade exists. setHovering() then
    // returns early, since the flag is already false and the progress 0; keep that check ahead of
    // any use of m_fade.
    setEnabled(!disabled);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(RetroHover::fadeMs);
    m_fade->setEasingCurve(RetroHover::easeOut());
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        update();
    });
}

void QXMenuRow::setTitle(const QString& title)
{
    if (title == text())
        return;
    setText(title);
    setAccessibleName(title);
    // A new title can change both the width hint and the number of lines, so the layout has to ask
    // for the sizes again.
    updateGeometry();
    update();
}

void QXMenuRow::setRowDisabled(bool disabled)
{
    setEnabled(!disabled);
}

void QXMenuRow::setHovering(bool hovering, bool animated)
{
    // A repeated flag is ignored unless a jump is asked for while a fade is under way: a row
    // fading out at 0.4 that becomes disabled still goes straight to 0.
    if (hovering == m_hovering && (animated || m_progress == (hovering ? 1 : 0)))
        return;
    m_hovering = hovering;
    // A fade left running would overwrite the progress set below at its next step.
    m_fade->stop();
    const qreal target = hovering ? 1 : 0;
    if (!animated) {
        m_progress = target;
        update();
        return;
    }
    // Starting from the present progress avoids a jump when the pointer turns back: a row left at
    // 0.6 fades from 0.6 to 0, not from 1.
    m_fade->setStartValue(m_progress);
    m_fade->setEndValue(target);
    m_fade->start();
}

void QXMenuRow::syncHoverWithPointer()
{
    const bool inside = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    setHovering(inside && isEnabled(), false);
}

void QXMenuRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(isEnabled(), true);
}

void QXMenuRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false, true);
}

void QXMenuRow::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A row that becomes disabled under the pointer drops its inversion at once.
    if (event->type() == QEvent::EnabledChange) {
        // Becoming enabled brings no new enter event when the pointer is already there, so the
        // inversion is started from here.
        if (!isEnabled())
            setHovering(false, false);
        else if (underMouse())
            setHovering(true, true);
    }
}

QSize QXMenuRow::sizeHint() const
{
    // Measures the title on a single line; wrapping is left to heightForWidth(), once the real
    // width is known.
    const QSizeF label = InkGlyphString::idealSize(text(), titleSize);
    return { int(std::ceil(label.width())) + 2 * kPadH, int(std::ceil(label.height())) + 2 * kPadV };
}

// Fills lines greedily, word by word, and drops the space at each break. At the default panel
// width of 260 with 12 of padding on either side, a line has 236 to fill. Painting and
// heightForWidth() both use this, so the height reserved matches the lines drawn.
QStringList QXMenuRow::lines(int width) const
{
    const qreal room = width - 2 * kPadH;
    const QString title = text();
    if (room <= 0 || InkGlyphString::idealSize(title, titleSize).width() <= room)
        return { title };
    QStringList result;
    QString line;
    for (const QString& word : title.split(QLatin1Char(' '))) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The check for an empty line keeps a single word wider than the room on a line of its
        // own, instead of putting an empty line before it.
        if (!line.isEmpty() && InkGlyphString::idealSize(longer, titleSize).width() > room) {
            result << line;
            line = word;
        } else {
            line = longer;
        }
    }
    result << line;
    return result;
}

int QXMenuRow::heightForWidth(int width) const
{
    // One line's height, taken from the unbroken title, serves for every line. If it were 17, a
    // title broken in two would need 34 plus 16 of padding, 50 in all.
    const qreal lineHeight = InkGlyphString::idealSize(text(), titleSize).height();
    return int(std::ceil(lineHeight * lines(width).size())) + 2 * kPadV;
}

QSize QXMenuRow::minimumSizeHint() const
{
    // The least width is the padding alone, so a long title does not hold the row at its one-line
    // width and can wrap inside the fixed column.
    return { 2 * kPadH, sizeHint().height() };
}

void QXMenuRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor textColor;
    if (!isEnabled()) {
        textColor = Ink::inkTertiary.current();
    } else {
        if (m_progress > 0) {
            QColor face = Ink::buttonFill.current();
            // The face fades in through its alpha while the text colour moves by the same
            // progress, so the two reach full inversion together.
            face.setAlphaF(float(face.alphaF() * m_progress));
            painter.fillRect(rect(), face);
        }
        textColor = mix(Ink::ink.current(), Ink::buttonLabel.current(), m_progress);
    }
    const QStringList rows = lines(width());
    const qreal lineHeight = InkGlyphString::idealSize(text(), titleSize).height();
    // Spare height is split evenly above and below the lines; when there is none, the text starts
    // at the top padding rather than above it.
    qreal top = kPadV + std::max<qreal>(0, (height() - 2 * kPadV - lineHeight * rows.size()) / 2);
    for (const QString& line : rows) {
        InkGlyphString::paint(painter, QPointF(kPadH, top), line, titleSize, textColor);
        top += lineHeight;
    }
}

// --- QXMenuBarPanel

QXMenuBarPanel::QXMenuBarPanel(MenuBarPanelModel* model, qreal panelWidth, QWidget* parent)
    : QWidget(parent), m_model(model), m_panelWidth(panelWidth)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    auto* outer = new QVBoxLayout(this);
    // The empty right and bottom margins are the room in which paintEvent() draws the shadow.
    outer->setContentsMargins(0, 0, kDepth, kDepth);
    outer->setSpacing(0);
    auto* column = new MenuColumn(this);
    m_column = column;
    m_border = column->border();
    m_column->setFixedWidth(int(std::lround(panelWidth)));
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);
    outer->addWidget(m_column, 0, Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    if (m_model) {
        connect(m_model, &MenuBarPanelModel::changed, this, [this] {
            if (isVisible())
                refresh();
            else
                m_stale = true;
        });
    }
    // Filled at construction, so the panel has its rows and a usable size hint before it is first
    // shown.
    refresh();
}

void QXMenuBarPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Some inputs have no signal of their own (the remembered paste payload): every showing reads
    // them afresh.
    refresh();
}

void QXMenuBarPanel::refresh()
{
    // Without a model, or once it has been destroyed and the QPointer is null, the present items
    // are laid out again.
    if (m_model)
        setItems(m_model->items());
    else
        setItems(m_items);
    m_stale = false;
}

// The shape is the number of items with each one's kind and command. Text and the disabled flag
// are left out, as setItems() can change those on the existing widgets.
bool QXMenuBarPanel::sameShape(const QList<MenuBarPanelItem>& items) const
{
    if (items.size() != m_items.size() || m_widgets.size() != m_items.size())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].kind != m_items[i].kind || items[i].command != m_items[i].command)
            return false;
    }
    return true;
}

void QXMenuBarPanel::setItems(const QList<MenuBarPanelItem>& items)
{
    PerfSuite::countRender(QStringLiteral("menuPanel"));
    // An empty list never counts as an update in place; it goes through rebuild().
    if (sameShape(items) && !m_widgets.isEmpty()) {
        // Same rows in the same places: update them where they stand, so the row under the
        // pointer keeps its inversion (the theme row, clicked again and again).
        for (qsizetype i = 0; i < items.size(); ++i) {
            const MenuBarPanelItem& item = items[i];
            if (item == m_items[i])
                continue;
            if (item.kind == MenuBarPanelItem::Kind::row) {
                // The cast relies on sameShape(): the kinds match position by position, and
                // makeWidget() made a QXMenuRow for each item of this kind.
                auto* row = static_cast<QXMenuRow*>(m_widgets[i]);
                row->setTitle(item.text);
                row->setRowDisabled(item.disabled);
            } else if (item.kind == MenuBarPanelItem::Kind::caption) {
                if (auto* text = m_widgets[i]->findChild<InkText*>())
                    text->setText(item.text);
            }
        }
        m_items = items;
    } else {
        m_items = items;
        rebuild();
    }
    // The layout is applied now instead of on a later event, so the size taken below already
    // reflects the new texts.
    if (QLayout* l = layout())
        l->activate();
    updateGeometry();
    // Only a panel that is its own window resizes itself; inside a host, updateGeometry() and
    // contentChanged() tell the host to make room.
    if (isWindow())
        resize(sizeHint());
    Q_EMIT contentChanged();
}

void QXMenuBarPanel::rebuild()
{
    for (QWidget* widget : std::as_const(m_widgets)) {
        m_columnLayout->removeWidget(widget);
        // Deletion is put off because a rebuild can start inside a row's own click, when a command
        // that stays open changes the model. Hiding keeps the old widgets from showing until then.
        widget->hide();
        widget->deleteLater();
    }
    m_widgets.clear();
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        QWidget* widget = makeWidget(m_items[i], int(i));
        m_columnLayout->addWidget(widget);
        m_widgets << widget;
    }
    // The new widgets were stacked above the border; raising it here avoids waiting for the
    // column's deferred raise.
    m_border->raise();
    for (QXMenuRow* row : rows())
        row->syncHoverWithPointer();
}

QWidget* QXMenuBarPanel::makeWidget(const MenuBarPanelItem& item, int index)
{
    switch (item.kind) {
    case MenuBarPanelItem::Kind::header: return new MenuHeader(m_column);
    case MenuBarPanelItem::Kind::divider: return new MenuDivider(m_column);
    case MenuBarPanelItem::Kind::caption: {
        auto* box = new QWidget(m_column);
        auto* layout = new QHBoxLayout(box);
        // A caption that is not spaced above has no top padding and sits directly under the item
        // before it.
        layout->setContentsMargins(kPadH, item.spacedAbove ? kPadV : 0, kPadH, kPadV);
        layout->setSpacing(0);
        // Wrapped, never cut: a long status line takes more lines.
        auto* text = new InkText(item.text, InkFont::menuPanel(), Ink::inkSecondary, true, box);
        layout->addWidget(text);
        return box;
    }
    case MenuBarPanelItem::Kind::row: {
        auto* row = new QXMenuRow(item.text, item.disabled, m_column);
        // The row captures its index, not the item, so after an update in place a click runs what
        // m_items holds now. The bound matters because a replaced row lives on until its deferred
        // deletion, when the list may be shorter.
        connect(row, &QAbstractButton::clicked, this, [this, index] {
            if (index < m_items.size())
                run(m_items[index]);
        });
        return row;
    }
    }
    // A kind outside the switch still gets an empty widget, which keeps one widget per item.
    return new QWidget(m_column);
}

void QXMenuBarPanel::run(const MenuBarPanelItem& item)
{
    if (item.disabled || item.kind != MenuBarPanelItem::Kind::row)
        return;
    const auto found = m_commands.find(item.command);
    // The command is copied before anything runs: item may refer into m_items, and a command or
    // dismiss() could lead to the items or the table being replaced.
    std::function<void()> command = found != m_commands.end() ? found->second : std::function<void()>();
    if (item.staysOpen) {
        if (command)
            command();
        return;
    }
    if (dismiss)
        dismiss();
    // While the host holds the keyboard, a synthetic paste would land in it: the command waits
    // until the hide has reached the display.
    if (command)
        QTimer::singleShot(0, qApp, command);
}

void QXMenuBarPanel::cycleAppearance(AppSettings& settings)
{
    settings.setAppearance(MenuBarPanelModel::nextAppearance(settings.appearance()));
}

QList<QXMenuRow*> QXMenuBarPanel::rows() const
{
    QList<QXMenuRow*> result;
    for (QWidget* widget : m_widgets) {
        if (auto* row = qobject_cast<QXMenuRow*>(widget))
            result << row;
    }
    return result;
}

// Finds the first row with exactly this title, or null. Titles change as the model does, so the
// match holds only for the items shown now.
QXMenuRow* QXMenuBarPanel::row(const QString& title) const
{
    for (QXMenuRow* r : rows()) {
        if (r->title() == title)
            return r;
    }
    return nullptr;
}

QList<QWidget*> QXMenuBarPanel::captions() const
{
    QList<QWidget*> result;
    // Items and widgets are walked together by index, and the second bound stops at the shorter
    // list.
    for (qsizetype i = 0; i < m_items.size() && i < m_widgets.size(); ++i) {
        if (m_items[i].kind == MenuBarPanelItem::Kind::caption)
            result << m_widgets[i];
    }
    return result;
}

QRectF QXMenuBarPanel::faceRect() const
{
    return { 0, 0, m_panelWidth, qreal(std::max(0, height() - kDepth)) };
}

// With a face of 260 by 100 and a depth of 3, the shape starts as 263 by 103 and loses two 3 by 3
// squares, at (260, 0) and (0, 100). QRect's right() and bottom() name the last pixel inside,
// hence the added 1.
QRegion QXMenuBarPanel::windowShape() const
{
    const QRect face = faceRect().toRect();
    QRegion shape(QRect(face.topLeft(), face.size() + QSize(kDepth, kDepth)));
    // Beside the shadow, which starts paneDepth in: the top-right and bottom-left corners.
    shape -= QRegion(face.right() + 1, face.top(), kDepth, kDepth);
    shape -= QRegion(face.left(), face.bottom() + 1, kDepth, kDepth);
    return shape;
}

// The width passed in is ignored, since the column's width is fixed at construction. The layout is
// asked for its height at that width, so wrapped titles and captions count in full.
int QXMenuBarPanel::heightForWidth(int) const
{
    const int columnHeight = m_columnLayout->hasHeightForWidth() ? m_columnLayout->totalHeightForWidth(m_column->width())
                                                                 : m_columnLayout->totalSizeHint().height();
    return columnHeight + kDepth;
}

QSize QXMenuBarPanel::sizeHint() const
{
    return { int(std::lround(m_panelWidth)) + kDepth, heightForWidth(int(std::lround(m_panelWidth)) + kDepth) };
}

void QXMenuBarPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF face = faceRect();
    // The shadow goes first and the face over it, which leaves only the strips on the right and at
    // the bottom showing.
    painter.fillRect(face.translated(Ink::paneDepth, Ink::paneDepth), Ink::paneShadow.current());
    painter.fillRect(face, Ink::canvas.current());
}

} // namespace tolvane
