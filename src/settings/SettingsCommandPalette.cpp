/*
 * Shows the settings search as a box over a dimmed background: a field, then a list of hits or a
 * message. Typed text goes from the field to PaletteModel, whose resultsChanged leads back to
 * refreshResults; that resets the rows, chooses what is visible and ends in place, which sizes and
 * positions the box. The delegate and the rows model keep no hits of their own and read
 * PaletteModel's list by row number. Row heights are computed apart from the painting, so the two
 * have to use the same arithmetic.
 */
#include "settings/SettingsCommandPalette.h"

#include "design/Appearance.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkPaint.h"
#include "design/InkText.h"
#include "design/QXScrollView.h"
#include "settings/SettingsPage.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace tolvane {

namespace {

// Shared by the delegate's paint and by rowHeight: a distance used in one but not the other makes
// rows overlap or leaves gaps.
constexpr qreal rowInsetH = Ink::space16;
constexpr qreal rowInsetV = Ink::space8 + 2;
constexpr qreal markWidth = 18;
constexpr qreal lineGap = 2;

QFont chromeAt(qreal size) { return chromeFont(size); }

// The length is subtracted from the size rather than added to the location, so large values cannot
// overflow the sum. In a text of 10, a length of 4 fits at location 6 (6 <= 6) and not at 7.
bool rangeFits(const QString& text, SettingsSearchHit::Range range)
{
    return range.location >= 0 && range.length >= 0 && range.location <= text.size() - range.length;
}

// Lays the snippet out on at most two lines; the height used.
qreal layOut(QTextLayout& layout, qreal width)
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // Text past the last permitted line gets no line at all, so it is neither counted in the
    // height nor drawn. Short text leaves the loop early, when no further line can be created.
    for (int i = 0; i < HighlightedSnippet::maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A column squeezed to zero or below still lays out, at width 1.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QString secondLine(const SettingsSearchHit& hit) { return hit.subtitle; }

// Draws a hit in three columns: kind mark, title over snippet or subtitle, and the tab's name at
// the right. Hits are looked up by row without a bounds check, which holds because PaletteModel
// announces new results at once and the rows are reset in that same call.
class PaletteRowDelegate : public QStyledItemDelegate {
public:
    PaletteRowDelegate(PaletteModel* model, QListView* list) : QStyledItemDelegate(list), m_model(model), m_list(list) { }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The height depends on the width, since a narrower viewport can wrap a snippet onto a
        // second line.
        const int width = m_list->viewport()->width();
        return { width, SettingsCommandPalette::rowHeight(m_model->results().at(index.row()), width) };
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const SettingsSearchHit& hit = m_model->results().at(index.row());
        const QRectF row(option.rect);
        painter->save();
        // The highlight comes from PaletteModel, not from the view, whose own selection is
        // switched off. A selection beyond the list simply matches no row.
        if (index.row() == m_model->selection())
            painter->fillRect(row, Ink::wash.current());
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(row, Ink::hoverWash.current());
        const QRectF inner = row.adjusted(rowInsetH, rowInsetV, -rowInsetH, -rowInsetV);
        InkPaint::plainText(*painter, QRectF(inner.left(), inner.top() + 2, markWidth, 16), Qt::AlignLeft | Qt::AlignTop,
            SettingsCommandPalette::kindMark(hit.kind), chromeAt(11), Ink::inkSecondary.current());
        const QString tab = SettingsTabs::tabTitle(hit.page);
        const QFont tabFont = chromeAt(10);
        const qreal tabWidth = std::ceil(QFontMetricsF(tabFont).horizontalAdvance(tab));
        InkPaint::plainText(*painter, QRectF(inner.right() - tabWidth, inner.top(), tabWidth + 1, 16),
            Qt::AlignRight | Qt::AlignTop, tab, tabFont, Ink::inkTertiary.current());
        const qreal left = inner.left() + markWidth + Ink::space12;
        // The same column width that rowHeight computes from the full row width. If they differed,
        // a snippet could wrap to two lines here in a row measured for one.
        const qreal width = std::max<qreal>(inner.right() - tabWidth - Ink::space12 - left, 1);
        const QFont titleFont = InkFont::title();
        const qreal titleHeight = QFontMetricsF(titleFont).height();
        InkPaint::plainText(*painter, QRectF(left, inner.top(), width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(titleFont).elidedText(hit.title, Qt::ElideRight, width), titleFont, Ink::ink.current());
        const qreal below = inner.top() + titleHeight + lineGap;
        // rowHeight tests this same pair: a hit with a snippet but no match range falls back to
        // the one-line subtitle in both places.
        if (hit.snippet && hit.matchRange) {
            HighlightedSnippet::paint(*painter, QRectF(left, below, width, HighlightedSnippet::height(*hit.snippet, width)),
                *hit.snippet, *hit.matchRange);
        } else {
            const QFont mono = InkFont::mono11();
            InkPaint::plainText(*painter, QRectF(left, below, width, QFontMetricsF(mono).height()),
                Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(mono).elidedText(secondLine(hit), Qt::ElideRight, width),
                mono, Ink::inkSecondary.current());
        }
        painter->restore();
    }

private:
    PaletteModel* m_model;
    QListView* m_list;
};

} // namespace

// --- HighlightedSnippet

HighlightedSnippet::HighlightedSnippet(const QString& text, SettingsSearchHit::Range range, QWidget* parent)
    : QWidget(parent), m_text(text), m_range(range)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth, and a wrapped second line would get
    // no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Measures without the highlight. That gives the height paint needs, because the mark changes only
// colours and not the font.
qreal HighlightedSnippet::height(const QString& text, qreal width)
{
    QTextLayout layout(text, InkFont::mono11());
    return std::ceil(layOut(layout, width));
}

void HighlightedSnippet::paint(QPainter& painter, const QRectF& rect, const QString& text, SettingsSearchHit::Range range)
{
    QTextLayout layout(text, InkFont::mono11());
    // A range outside the text, or an empty one, leaves the snippet readable but unmarked.
    if (rangeFits(text, range) && range.length > 0) {
        QTextLayout::FormatRange marked;
        marked.start = int(range.location);
        marked.length = int(range.length);
        marked.format.setBackground(Ink::yellow.current());
        marked.format.setForeground(Ink::black.current());
        layout.setFormats({ marked });
    }
    layOut(layout, rect.width());
    painter.save();
    painter.setPen(Ink::inkSecondary.current());
    painter.setClipRect(rect);
    layout.draw(&painter, rect.topLeft());
    painter.restore();
}

QSize HighlightedSnippet::sizeHint() const
{
    // 200 is only a nominal width to derive a matching height from; the layout settles the real
    // one through heightForWidth.
    return { 200, heightForWidth(200) };
}

int HighlightedSnippet::heightForWidth(int width) const { return int(height(m_text, width)); }

void HighlightedSnippet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_text, m_range);
}

// --- PaletteRowsModel

PaletteRowsModel::PaletteRowsModel(PaletteModel* model, QObject* parent) : QAbstractListModel(parent), m_model(model) { }

// The list is flat: a valid parent is a row, and rows have no children.
int PaletteRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_model->results().size());
}

QVariant PaletteRowsModel::data(const QModelIndex& index, int role) const
{
    // An index may have been made for a longer list than the present one, so its row is checked
    // against the current results.
    if (!index.isValid() || index.row() >= m_model->results().size())
        return {};
    const SettingsSearchHit& hit = m_model->results().at(index.row());
    // The delegate paints the text itself; the title is given here so that accessibility tools
    // have something to read for the row.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return hit.title;
    return {};
}

// The results have already been replaced when this runs, so there is nothing to change between the
// two calls. They make the view drop its old indexes and measure the rows anew.
void PaletteRowsModel::reset()
{
    beginResetModel();
    endResetModel();
}

// --- SettingsCommandPalette

QString SettingsCommandPalette::kindMark(SettingsSearchHit::Kind kind)
{
    switch (kind) {
    case SettingsSearchHit::Kind::page:
        return QStringLiteral("▤");
    case SettingsSearchHit::Kind::setting:
        return QStringLiteral("·");
    case SettingsSearchHit::Kind::history:
        return QStringLiteral("◷");
    case SettingsSearchHit::Kind::model:
        return QStringLiteral("∿");
    }
    return {};
}

// Adds up what paint stacks: inset, title, gap, second line, inset. For a width of 600 and a tab
// name 40 wide, the text column is 600 - 40 - 18 (the mark) = 542, less twice rowInsetH and twice
// Ink::space12. The total is rounded up so that the last line is not cut.
int SettingsCommandPalette::rowHeight(const SettingsSearchHit& hit, qreal width)
{
    const QString tab = SettingsTabs::tabTitle(hit.page);
    const qreal tabWidth = std::ceil(QFontMetricsF(chromeAt(10)).horizontalAdvance(tab));
    const qreal column = std::max<qreal>(width - 2 * rowInsetH - markWidth - Ink::space12 - tabWidth - Ink::space12, 1);
    const qreal second = hit.snippet && hit.matchRange ? HighlightedSnippet::height(*hit.snippet, column)
                                                       : QFontMetricsF(InkFont::mono11()).height();
    return int(std::ceil(rowInsetV + QFontMetricsF(InkFont::title()).height() + lineGap + second + rowInsetV));
}

SettingsCommandPalette::SettingsCommandPalette(const QList<SessionSummary>& sessions, const QStringList& modelTitles,
    std::function<void(const SettingsSearchHit&)> onSelect, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_model(new PaletteModel(sessions, modelTitles, std::move(onSelect), std::move(dismiss), this))
{
    setObjectName(QStringLiteral("settingsCommandPalette"));
    setAccessibleName(QStringLiteral("Search settings"));

    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("paletteBox"));
    auto* column = new QVBoxLayout(m_box);
    const int edge = int(Ink::lineWidth);
    // The border is painted by the palette underneath the box, so the contents stay one line width
    // inside it; otherwise the list's own background would cover it.
    column->setContentsMargins(edge, edge, edge, edge);
    column->setSpacing(0);

    auto* searchRow = new QHBoxLayout;
    // Spacing is counted from the outside of the border, hence the edge taken off three sides. The
    // bottom meets the rule, not the border, and keeps its full space.
    searchRow->setContentsMargins(int(Ink::space16) - edge, int(Ink::space12) - edge, int(Ink::space16) - edge,
        int(Ink::space12));
    searchRow->setSpacing(int(Ink::space8));
    searchRow->addWidget(new InkText(QStringLiteral("⌕"), InkFont::title(), Ink::inkSecondary), 0, Qt::AlignVCenter);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("paletteField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Search settings, history, models…"));
    m_field->setFont(chromeAt(14));
    setTokenPalette(m_field, { { QPalette::Base, Ink::clear }, { QPalette::Text, Ink::ink } });
    searchRow->addWidget(m_field, 1, Qt::AlignVCenter);
    searchRow->addWidget(new InkText(QStringLiteral("esc"), chromeAt(10), Ink::inkTertiary), 0, Qt::AlignVCenter);
    column->addLayout(searchRow);

    auto* rule = new QWidget;
    rule->setObjectName(QStringLiteral("paletteRule"));
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    setTokenPalette(rule, { { QPalette::Window, Ink::rule } });
    column->addWidget(rule);

    m_noMatches = new QWidget;
    auto* noMatchesLayout = new QVBoxLayout(m_noMatches);
    const int pad = int(Ink::space16);
    noMatchesLayout->setContentsMargins(pad - edge, pad, pad - edge, pad - edge);
    auto* noMatchesText = new InkText(QStringLiteral("No matches"), InkFont::mono11(), Ink::inkSecondary);
    noMatchesText->setObjectName(QStringLiteral("paletteNoMatches"));
    noMatchesLayout->addWidget(noMatchesText);
    m_noMatchesText = noMatchesText;
    column->addWidget(m_noMatches);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("paletteRows"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(false);
    // Lays the rows out again when the list's width changes, as their heights follow from it.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMouseTracking(true);
    // The list never takes the keyboard, so typing and Return keep going to the field even after a
    // click on a row.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    setTokenPalette(m_list, { { QPalette::Base, Ink::paper } });
    m_rows = new PaletteRowsModel(m_model, m_list);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new PaletteRowDelegate(m_model, m_list));
    m_scroller = new QXScrollView(m_list, true);
    column->addWidget(m_scroller);

    setFocusProxy(m_field);
    connect(m_field, &QLineEdit::textChanged, m_model, &PaletteModel::setQuery);
    connect(m_field, &QLineEdit::returnPressed, m_model, &PaletteModel::activateSelection);
    // Carries a query set by the model, such as the reset on showing, into the field. The
    // comparison leaves the text and cursor alone when the change came from typing; setText's own
    // textChanged ends in setQuery, which ignores an equal query.
    connect(m_model, &PaletteModel::queryChanged, this, [this] {
        if (m_field->text() != m_model->query())
            m_field->setText(m_model->query());
    });
    connect(m_model, &PaletteModel::resultsChanged, this, &SettingsCommandPalette::refreshResults);
    connect(m_model, &PaletteModel::selectionChanged, this, [this] {
        const int s = m_model->selection();
        // The selection can point past a list that has become shorter, and such a row has no place
        // to scroll to.
        if (s >= 0 && s < m_rows->rowCount())
            scrollToCentre(s);
        // The view knows nothing of this selection, so the repaint that moves the highlight has to
        // be asked for.
        m_list->viewport()->update();
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // The selection is set first because activateSelection reads it. Activation comes last
        // because it may delete the palette.
        m_model->setSelection(index.row());
        m_model->activateSelection();
    });
    const auto key = [this](QKeySequence sequence, auto action) {
        auto* shortcut = new QShortcut(sequence, this);
        // The focus is in the field, a descendant, so the shortcuts must cover children too; they
        // stay quiet while the focus is outside the palette.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(QKeySequence(Qt::Key_Up), [this] { m_model->move(-1); });
    key(QKeySequence(Qt::Key_Down), [this] { m_model->move(+1); });
    key(QKeySequence(Qt::Key_Escape), [this] { m_model->dismiss(); });
    // PaletteModel computed its first results in its own constructor, before resultsChanged was
    // connected, so they are fetched here.
    refreshResults();
}

void SettingsCommandPalette::scrollToCentre(int row)
{
    QScrollBar* bar = m_list->verticalScrollBar();
    const QRect rect = m_list->visualRect(m_rows->index(row));
    // The row's centre is relative to the viewport, so the bar's value is added to it. With the
    // bar at 100, a centre at 250 and a viewport 300 high, the target is 100 + 250 - 150 = 200; a
    // bar that ends at 180 stops there.
    const int target = std::clamp(bar->value() + rect.center().y() - m_list->viewport()->height() / 2, bar->minimum(),
        bar->maximum());
    if (!m_scroll) {
        m_scroll = new QVariantAnimation(this);
        m_scroll->setDuration(scrollMs);
        m_scroll->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [bar](const QVariant& value) { bar->setValue(value.toInt()); });
    }
    // One animation is reused. A new move halts the running one and starts from where the bar
    // stands, so holding an arrow key does not make the list jump.
    m_scroll->stop();
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}

QRectF SettingsCommandPalette::boxRect() const { return QRectF(m_box->geometry()); }

// Visibility is settled before place, which reads the layout's size hint, and hidden widgets take
// no room in it. While sessions are pending and nothing has matched, both list and message are
// hidden and the box shrinks to the search row and rule.
void SettingsCommandPalette::refreshResults()
{
    m_rows->reset();
    const bool none = m_model->results().isEmpty();
    // The sessions may still match once their texts are folded.
    m_noMatchesText->setText(m_model->noMatchesText());
    m_noMatches->setVisible(none && !m_model->sessionsPending());
    m_scroller->setVisible(!none);
    place();
}

void SettingsCommandPalette::setChromeEdges(qreal tabRowBottom, std::optional<qreal> statusStripTop)
{
    if (m_tabRowBottom == tabRowBottom && m_statusStripTop == statusStripTop)
        return;
    m_tabRowBottom = tabRowBottom;
    m_statusStripTop = statusStripTop;
    place();
}

// Gives the list its height first, since the box's height is then read from the layout. It resizes
// only children, so calling it from resizeEvent does not loop.
void SettingsCommandPalette::place()
{
    const qreal listWidth = boxWidth - 2 * Ink::lineWidth - Ink::scrollGutter;
    qreal content = 0;
    for (const SettingsSearchHit& hit : m_model->results())
        content += rowHeight(hit, listWidth);
    const int list = int(std::min(content, listMaxHeight));
    m_scroller->setFixedHeight(list);
    m_box->setFixedWidth(int(boxWidth));
    // This local hides QWidget::height(), which is why the palette's own height is written
    // this->height() below.
    int height = m_box->layout()->sizeHint().height();
    // The face and its shadow centred together, then lifted.
    const qreal x = std::round((width() - boxWidth - Ink::paneDepth) / 2);
    qreal y = std::round((this->height() - height - Ink::paneDepth) / 2 - lift);
    const qreal top = m_tabRowBottom + tabClearance;
    if (y < top) {
        y = top;
        // The strip's last row stays in sight under the box and its shadow.
        const int room = int(m_statusStripTop.value_or(this->height()) - tabClearance - Ink::paneDepth - y);
        // Only the list gives way. With a list of 300, a box of 400 and room for 340, the excess
        // of 60 leaves the list 240 and the box 340. isVisibleTo asks about the list within the
        // box, so the answer also holds before the palette is shown.
        if (height > room && m_scroller->isVisibleTo(m_box)) {
            const int shorter = std::max(list - (height - room), 0);
            m_scroller->setFixedHeight(shorter);
            height -= list - shorter;
        }
    }
    m_box->setFixedHeight(height);
    m_box->move(int(x), int(y));
    // The box's face, border and shadow are painted by this widget, so moving the child alone
    // would not redraw them.
    update();
}

void SettingsCommandPalette::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Each showing starts with an empty query and the first row selected; the field is cleared through
// queryChanged.
void SettingsCommandPalette::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->resetOnAppear();
    m_field->setFocus(Qt::OtherFocusReason);
}

// Tab and Shift+Tab pressed in the field arrive here through its parents. Answering true ends the
// search for another widget, so the focus cannot wander to the page behind.
bool SettingsCommandPalette::focusNextPrevChild(bool next)
{
    m_field->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void SettingsCommandPalette::paintEvent(QPaintEvent*)
{
    // Painted from back to front: the dimming, the shadow, the paper and then the border. The
    // child widgets come on top.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.28 * 255)));
    const QRectF face = boxRect();
    InkPaint::offsetShadow(painter, face, 0, Ink::paneDepth, Ink::paneShadow.current());
    InkPaint::fill(painter, face, 0, Ink::paper.current());
    InkPaint::strokeInside(painter, face, 0, Ink::lineWidth, Ink::ink.current());
}

void SettingsCommandPalette::mousePressEvent(QMouseEvent* event)
{
    // Accepted so that the press does not travel on to the parent, and before dismiss, which may
    // delete the palette. The shadow lies outside boxRect, so a press on it closes the palette
    // too.
    event->accept();
    if (!boxRect().contains(event->position()))
        m_model->dismiss();
}

} // namespace tolvane
