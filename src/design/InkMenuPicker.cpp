/*
 * Shows a bound value as a button face and changes it through a popup menu. A click or the
 * accessibility action runs open(), which builds the menu, waits for a choice and writes the
 * chosen value through the binding. The picker stores no selection of its own: shownLabel() reads
 * the binding whenever the face is measured or painted, and the subscription asks for both after a
 * change.
 */
#include "design/InkMenuPicker.h"

#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkAccessibility.h"
#include "design/InkPaint.h"
#include "design/RetroHover.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <cmath>

namespace tolvane {

namespace {

const QString triangle = QStringLiteral("\u25BE");

int ceilInt(qreal v) { return int(std::ceil(v - 1e-9)); }

} // namespace

InkMenuPicker::InkMenuPicker(
    const QString& title, Binding<QVariant> selection, const QList<Option>& options, QWidget* parent)
    : QAbstractButton(parent), m_title(title), m_selection(std::move(selection)), m_options(options)
{
    installInkAccessibility();
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(24);
    m_hover = RetroHover::attach(this,
        { .shape = HoverShape::roundedRectangle(Ink::controlRadius), .tint = Ink::hoverWash });
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
    m_selection.subscribe(this, [this] {
        updateGeometry();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &InkMenuPicker::open);
}

void InkMenuPicker::setOptions(const QList<Option>& options)
{
    m_options = options;
    updateGeometry();
    update();
}

// The first match wins if two options share a value. A value that no option has shows the title.
QString InkMenuPicker::shownLabel() const
{
    const QVariant current = m_selection.get();
    for (const Option& option : m_options) {
        if (option.first == current)
            return option.second;
    }
    return m_title;
}

QSize InkMenuPicker::sizeHint() const
{
    const qreal label = QFontMetricsF(InkFont::button()).horizontalAdvance(shownLabel());
    const qreal mark = QFontMetricsF(InkFont::label()).horizontalAdvance(triangle);
    // Taking paddings of 12 and a gap of 8, a label of 60 and a triangle of 7 give 24 + 60 + 8 + 7
    // = 99.
    return { ceilInt(2 * Ink::space12 + label + Ink::space8 + mark), 24 };
}

QSize InkMenuPicker::minimumSizeHint() const
{
    const qreal mark = QFontMetricsF(InkFont::label()).horizontalAdvance(triangle);
    // Keeps 20 for the label whatever it says, so a tight layout can shrink the picker;
    // paintEvent() then elides the text.
    return { ceilInt(2 * Ink::space12 + Ink::space8 + mark + 20), 24 };
}

void InkMenuPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF face(rect());
    InkPaint::fill(painter, face, Ink::controlRadius, Ink::canvas.current());
    const QColor ink = Ink::ink.current();
    const qreal mark = QFontMetricsF(InkFont::label()).horizontalAdvance(triangle);
    // Held at 0 because a face narrower than its paddings would give a negative width.
    const qreal labelWidth = std::max<qreal>(face.width() - 2 * Ink::space12 - Ink::space8 - mark, 0);
    const QString label = QFontMetricsF(InkFont::button()).elidedText(shownLabel(), Qt::ElideRight, labelWidth);
    InkPaint::plainText(painter, QRectF(Ink::space12, 0, labelWidth, face.height()), Qt::AlignLeft | Qt::AlignVCenter,
        label, InkFont::button(), ink);
    InkPaint::plainText(painter, QRectF(face.right() - Ink::space12 - mark, 0, mark, face.height()),
        Qt::AlignLeft | Qt::AlignVCenter, triangle, InkFont::label(), ink);
    InkPaint::strokeInside(painter, face, Ink::controlRadius, Ink::lineWidth, ink);
}

std::unique_ptr<QMenu> InkMenuPicker::buildMenu(const QList<Option>& options, const QVariant& current)
{
    // No parent: the page may delete the picker while the menu runs.
    auto menu = std::make_unique<QMenu>();
    menu->setFont(chromeFont(12));
    for (qsizetype i = 0; i < options.size(); ++i) {
        // A lone "&" would mark a shortcut and vanish from "Mic & Line In".
        QString text = options[i].second;
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = menu->addAction(text);
        // Only the current item is checkable: the style draws an empty box beside every other
        // checkable item, and the list marks the current one alone.
        const bool selected = options[i].first == current;
        action->setCheckable(selected);
        action->setChecked(selected);
        // The index is stored instead of the value, so it has meaning only with the list the menu
        // was built from.
        action->setData(qlonglong(i));
    }
    return menu;
}

void InkMenuPicker::open()
{
    // Everything the pick needs is taken now: after exec the picker may be gone.
    const Binding<QVariant> selection = m_selection;
    // The copy also keeps the indices valid if setOptions() runs while the menu is open.
    const QList<Option> options = m_options;
    std::unique_ptr<QMenu> menu = buildMenu(options, selection.get());
    menu->setMinimumWidth(width());
    const QPoint at = mapToGlobal(QPoint(0, height() + 4));
    // exec() runs its own event loop and returns null when the menu is dismissed. From here on the
    // code uses locals, not members; the chosen action belongs to the menu, which lives until the
    // function returns.
    QAction* chosen = menu->exec(at);
    if (!chosen)
        return;
    bool ok = false;
    const qlonglong index = chosen->data().toLongLong(&ok);
    if (!ok || index < 0 || index >= options.size())
        return;
    // Picking the current item writes its value again, as nothing compares the two first.
    selection.set(options[index].first);
}

} // namespace tolvane
