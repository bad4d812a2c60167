/*
 * Shows recorded sessions as a searchable table whose rows can be unfolded, copied or revealed.
 * Search text goes through the query binding to HistoryPageModel; its visible sessions are copied
 * into HistoryRowsModel, and HistoryRowDelegate paints them. Mouse events on the list reach the
 * page, which places one shared pair of buttons under the pointer, and RowMouse, which turns
 * releases into delegate actions. Painting, row heights, hit tests and widget placement share the
 * same geometry functions and must agree. build() swaps the whole content when the history changes
 * between empty and filled, so the widget pointers may be null and are tested before use.
 */
#include "settings/pages/HistoryPage.h"

#include "app/AppSettings.h"
#include "app/Formatters.h"
#include "design/Appearance.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkPaint.h"
#include "design/InkRows.h"
#include "design/InkText.h"
#include "design/QXScrollView.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPageChrome.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace HistoryColumns {
// Places the fixed columns from the left and the actions from the right; the text gets what
// remains between them. If gap were 10 and `when` 100, the duration column would start at 10 + 100
// + 10 = 120. The header and the rows both call this, which keeps them aligned.
Layout layout(qreal rowWidth)
{
    Layout l {};
    l.when = gap;
    l.duration = l.when + when + gap;
    l.captures = l.duration + duration + gap;
    l.words = l.captures + captures + gap;
    l.textLeft = l.words + words + gap;
    l.actionsLeft = rowWidth - gap - actions;
    // In a row too narrow for its columns the text column shrinks to width zero instead of getting
    // a negative one.
    l.textRight = std::max(l.textLeft, l.actionsLeft - gap);
    return l;
}
} // namespace HistoryColumns

namespace {

using namespace HistoryColumns;

constexpr qreal expandLeading = 16;
// Equals the space that layout() reserves at the right, so the unfolded transcript ends where the
// actions column begins.
constexpr qreal expandTrailing = gap + actions;
constexpr qreal expandTop = 8;
constexpr qreal expandBottom = Ink::space12;
const QString noSpeech = QStringLiteral("No speech in this session.");

// Used both for measuring and for the visible label. If the two took their text from different
// places, the row height would not fit the transcript.
QString transcriptShown(const SessionSummary& s)
{
    return s.transcript.isEmpty() ? noSpeech : HistoryPageModel::transcriptShown(s.transcript);
}

// Height of the single detail line. It enters the transcript's position, the row height and the
// painting, so it is computed in one place.
int detailHeight() { return QFontMetrics(InkFont::mono11()).height(); }

// The line under a cut transcript, wrapped to the width.
int noticeHeight(const QString& notice, qreal width)
{
    // The rectangle is 65536 pixels tall, so in practice just the width limits the wrapping. The
    // width is kept at 1 or more for very narrow rows.
    return QFontMetrics(InkFont::mono11())
        .boundingRect(QRect(0, 0, std::max(1, int(width)), 1 << 16), Qt::TextWordWrap, notice)
        .height();
}

// The unfolded transcript's label; the row measures its height with one set up the same way.
void setUpTranscriptLabel(QLabel* label)
{
    // Text from disk is never markup.
    label->setTextFormat(Qt::PlainText);
    // With wrapping on, the label's height depends on its width, and transcriptHeight() needs
    // exactly that from heightForWidth().
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(InkFont::mono13());
}

// The "when" text: shrinks to 80 % before it is cut.
void paintShrinking(QPainter& painter, const QRectF& rect, const QString& text, QFont font, const QColor& color)
{
    // A text 120 wide in a column of 100 is scaled by 100 / 120, about 0.83, and fits. One 200
    // wide would need 0.5 but stops at 0.8, is still about 160 wide, and is cut with an ellipsis
    // below.
    const qreal full = QFontMetricsF(font).horizontalAdvance(text);
    if (full > rect.width() && full > 0) {
        const qreal scale = std::max(0.8, rect.width() / full);
        // pixelSize() is -1 for a font set in points. The size is then converted at 96 dots per
        // inch: 12 points become 16 pixels.
        const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
        setFontSizePx(font, px * scale);
    }
    // Measured again with the font as it is now, so a text that fits after shrinking passes
    // through unchanged.
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
    InkPaint::plainText(painter, rect, Qt::AlignLeft | Qt::AlignVCenter, shown, font, color);
}

void paintElided(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color)
{
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
    InkPaint::plainText(painter, rect, Qt::AlignLeft | Qt::AlignVCenter, shown, font, color);
}

// The table's frame and header row; the rows or "No matches" sit inside.
class HistoryTable : public QWidget {
public:
    explicit HistoryTable(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("historyTable"));
        setMinimumHeight(200);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF frame(rect());
        InkPaint::fill(painter, frame, 0, Ink::paper.current());
        // Starts inside the frame's line. build() sets the table's top margin to that line plus
        // headerHeight, so the rows begin right under this strip.
        const QRectF header(Ink::lineWidth, Ink::lineWidth, width() - 2 * Ink::lineWidth, headerHeight);
        painter.fillRect(header, Ink::wash.current());
        painter.fillRect(QRectF(header.left(), header.bottom() - 1, header.width(), 1), Ink::ink.current());
        // Leaves out the scroll gutter, so the header's columns are computed for the width beside
        // it.
        const qreal rowWidth = header.width() - Ink::scrollGutter;
        const Layout l = HistoryColumns::layout(rowWidth);
        const QFont font = InkFont::label();
        const QColor color = Ink::inkSecondary.current();
        const auto label = [&](qreal left, qreal width, const char* text, Qt::Alignment align = Qt::AlignLeft) {
            // One pixel less than the header's height, which keeps the labels centred above the
            // rule along its bottom edge.
            InkPaint::plainText(painter, QRectF(header.left() + left, header.top(), width, header.height() - 1),
                align | Qt::AlignVCenter, QString::fromLatin1(text), font, color);
        };
        label(l.when, when, "WHEN");
        label(l.duration, duration, "DUR");
        label(l.captures, captures, "TILES");
        label(l.words, words, "WORDS");
        label(l.textLeft, l.textRight - l.textLeft, "TEXT");
        label(l.actionsLeft, HistoryColumns::actions, "ACT", Qt::AlignRight);
        InkPaint::strokeInside(painter, frame, 0, Ink::lineWidth, Ink::ink.current());
    }
};

// The glyph and the field on the field face.
class SearchRow : public QWidget {
public:
    SearchRow(QLineEdit* field, QWidget* parent = nullptr) : QWidget(parent)
    {
        field->setFrame(false);
        // The field's own background is cleared so that the rounded face painted by this row shows
        // through.
        setTokenPalette(field, { { QPalette::Base, Ink::clear }, { QPalette::Text, Ink::ink } });
        field->setFont(InkFont::mono13());
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 5, 8, 5);
        row->setSpacing(int(Ink::space8));
        row->addWidget(new InkText(QStringLiteral("⌕"), InkFont::title(), Ink::inkSecondary), 0, Qt::AlignVCenter);
        row->addWidget(field, 1, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        InkPaint::fill(painter, QRectF(rect()), Ink::fieldRadius, Ink::fieldFill.current());
        InkPaint::strokeInside(painter, QRectF(rect()), Ink::fieldRadius, Ink::lineWidth, Ink::ink.current());
    }
};

// The rows' mouse: the hand over the data columns, and clicks turned into the row's actions.
// Handled before the view, which would hand a click on the unfolded row to its label.
class RowMouse : public QObject {
public:
    // The list is the parent, so the filter is destroyed with it when build() replaces the
    // content.
    RowMouse(QListView* list, HistoryRowDelegate* delegate) : QObject(list), m_list(list), m_delegate(delegate) { }

protected:
    // Works on releases alone: presses and double clicks are swallowed here, so the view does not
    // act on them. The row under the release point is the one that counts, and a double click
    // produces two releases and so two calls of click().
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QModelIndex index = m_list->indexAt(at);
            const bool hand = index.isValid() && HistoryRowDelegate::dataRect(m_list->visualRect(index)).contains(at);
            m_list->viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
            // paint() draws the hover band from the cursor's position within the row. Moving from
            // the first line into the unfolded part stays on the same item, so the repaint has to
            // be asked for here.
            m_list->viewport()->update();
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
            // Other buttons and releases below the last row do nothing, but the event is still
            // consumed.
            if (mouse->button() == Qt::LeftButton && index.isValid())
                m_delegate->click(QRectF(m_list->visualRect(index)), mouse->position(), index);
            return true;
        }
        default:
            return false;
        }
    }

private:
    QListView* m_list;
    HistoryRowDelegate* m_delegate;
};

} // namespace

// --- HistoryRowsModel

void HistoryRowsModel::setRows(QList<SessionSummary> rows)
{
    // The reset invalidates persistent indexes, including the page's editor and button indexes,
    // and makes the view drop its open editors. refreshRows() takes this into account.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QVariant HistoryRowsModel::data(const QModelIndex& index, int role) const
{
    // The row is checked as well, since an index kept from before a reset may lie beyond the
    // current rows.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_rows.at(index.row()).preview;
    if (role == Qt::UserRole)
        return m_rows.at(index.row()).id;
    // Follows the unfolded state, so assistive tools announce what a click on the row will do.
    if (role == Qt::AccessibleDescriptionRole)
        return m_expandedID == m_rows.at(index.row()).id ? QStringLiteral("Collapses the transcript")
                                                         : QStringLiteral("Shows the full transcript");
    return {};
}

// --- HistoryRowDelegate

HistoryRowDelegate::HistoryRowDelegate(HistoryPage* page) : QStyledItemDelegate(page), m_page(page) { }

// The button rectangles are computed from the row on demand. Painting, hit testing and placing the
// real buttons all go through here, so a change moves the three together. The height includes the
// pane depth below the face, and the whole is centred on the row's first line.
QRectF HistoryRowDelegate::showRect(const QRectF& row)
{
    const qreal w = InkSecondaryFace::width(QStringLiteral("Show"));
    const qreal h = InkSecondaryFace::height + Ink::paneDepth;
    const qreal top = row.top() + rowPadding + (lineHeight - h) / 2;
    return { row.right() + 1 - gap - w, top, w, h };
}

// Derived from showRect(), one gap to its left, so a wider "Show" moves "Copy" along.
QRectF HistoryRowDelegate::copyRect(const QRectF& row)
{
    const qreal w = InkSecondaryFace::width(QStringLiteral("Copy"));
    const QRectF show = showRect(row);
    return { show.left() - gap - w, show.top(), w, show.height() };
}

// Covers the first line up to one gap before the actions. The unfolded part lies outside it, so a
// click there does not fold the row.
QRectF HistoryRowDelegate::dataRect(const QRectF& row)
{
    const Layout l = layout(row.width());
    return { row.left(), row.top() + rowPadding, l.actionsLeft - gap, lineHeight };
}

// Keeps a single measurement, which is enough because one session at most is unfolded. It is used
// again while the id, the width in whole pixels and the transcript's length are the same; a resize
// therefore measures anew.
int HistoryRowDelegate::transcriptHeight(qreal width, const SessionSummary& session) const
{
    // Asked at every layout of the list: the unfolded row's measure is kept.
    const int w = std::max(1, int(width));
    if (m_measured.id == session.id && m_measured.width == w && m_measured.characters == session.transcript.size())
        return m_measured.height;
    if (!m_measure) {
        // A hidden child of the page: on the page's screen, as the shown label is.
        m_measure = new QLabel(m_page);
        // Keeps this helper label off the screen even if something shows the page's children.
        m_measure->setAttribute(Qt::WA_DontShowOnScreen);
        m_measure->hide();
        setUpTranscriptLabel(m_measure);
    }
    // The order matters: the height is taken while the text is set, and the text is dropped
    // afterwards so the helper does not hold on to a long transcript.
    m_measure->setText(transcriptShown(session));
    m_measured = { session.id, w, session.transcript.size(), m_measure->heightForWidth(w) };
    m_measure->clear();
    return m_measured.height;
}

// Position of the unfolded text below the first line and the detail line. With a row 600 wide and
// a trailing space of 100, the text is 600 - 16 - 100 = 484 wide. The offsets repeat those in
// rowHeight() and paint(), so change them together.
QRectF HistoryRowDelegate::transcriptRect(const QRectF& row, const SessionSummary& session) const
{
    const qreal width = row.width() - expandLeading - expandTrailing;
    const qreal top = row.top() + rowPadding + lineHeight + expandTop + detailHeight() + Ink::space8;
    return { row.left() + expandLeading, top, std::max<qreal>(width, 1), qreal(transcriptHeight(width, session)) };
}

// Adds up the same parts that paint() and transcriptRect() place: the padded line, then detail,
// transcript, bottom space and, for a cut transcript, the notice. A part missing from this sum
// would run into the next row.
int HistoryRowDelegate::rowHeight(qreal width, const SessionSummary& session, bool expanded) const
{
    qreal height = rowPadding + lineHeight + rowPadding;
    if (expanded) {
        height += expandTop + detailHeight() + Ink::space8
            + transcriptHeight(width - expandLeading - expandTrailing, session) + expandBottom;
        if (const auto notice = HistoryPageModel::cutNotice(session.transcript))
            height += Ink::space8 + noticeHeight(*notice, width - expandLeading - expandTrailing);
    }
    // Rounded up, because cutting off a fraction could clip the last line by a pixel.
    return int(std::ceil(height));
}

// The width comes from the viewport and not from the style option, since the height of the
// unfolded row depends on the width at which its text wraps. The index must belong to the page's
// current rows.
QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const SessionSummary& s = m_page->m_rows->rows().at(index.row());
    const int width = m_page->m_list->viewport()->width();
    return { width, rowHeight(width, s, m_page->m_model->expandedID() == s.id) };
}

// Paints from back to front: highlight, hover band, columns, button faces, unfolded details,
// bottom rule. Highlight and unfolding are read from the page's model at this moment, so a change
// of either needs a repaint and no new row data.
void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const SessionSummary& s = m_page->m_rows->rows().at(index.row());
    const QRectF row(option.rect);
    const auto highlighted = m_page->m_model->highlightedSession();
    painter->save();
    if (highlighted && highlighted->id == s.id) {
        painter->fillRect(row, Ink::wash.current());
        painter->fillRect(QRectF(row.left(), row.top(), Ink::lineWidth, row.height()), Ink::ink.current());
    }
    const QRectF line(row.left(), row.top() + rowPadding, row.width(), lineHeight);
    // The mouse-over state covers the whole item, including an unfolded transcript. The cursor
    // position narrows the band to the first line.
    if (option.state & QStyle::State_MouseOver) {
        const QPointF at = m_page->m_list->viewport()->mapFromGlobal(QCursor::pos());
        if (line.contains(at))
            painter->fillRect(line, Ink::hoverWash.current());
    }
    const Layout l = layout(row.width());
    const QColor secondary = Ink::inkSecondary.current();
    paintShrinking(*painter, QRectF(row.left() + l.when, line.top(), when, line.height()),
        HistoryPageModel::whenLabel(s), InkFont::title(), Ink::ink.current());
    paintElided(*painter, QRectF(row.left() + l.duration, line.top(), duration, line.height()),
        formatElapsed(s.duration()), InkFont::title(), secondary);
    paintElided(*painter, QRectF(row.left() + l.captures, line.top(), captures, line.height()),
        QString::number(s.tiles), InkFont::title(), secondary);
    paintElided(*painter, QRectF(row.left() + l.words, line.top(), words, line.height()),
        QString::number(s.words), InkFont::title(), secondary);
    const QRectF text(row.left() + l.textLeft, line.top(), l.textRight - l.textLeft, line.height());
    // A session without preview text gets a dash in a fainter color, so the column does not look
    // unpainted.
    if (s.preview.isEmpty())
        paintElided(*painter, text, QStringLiteral("—"), InkFont::mono11(), Ink::inkTertiary.current());
    else
        paintElided(*painter, text, s.preview, InkFont::mono11(), secondary);
    // Under the pointer the real buttons stand in for the faces, hovering and pressing.
    if (!(m_page->m_buttonsRow == index && m_page->m_rowCopy && m_page->m_rowCopy->isVisible())) {
        // copyRect() and showRect() include the pane depth at the bottom. It is taken off here
        // because the flat face does not fill it.
        InkSecondaryFace::paint(*painter, copyRect(row).adjusted(0, 0, 0, -Ink::paneDepth), QStringLiteral("Copy"), {}, false);
        InkSecondaryFace::paint(*painter, showRect(row).adjusted(0, 0, 0, -Ink::paneDepth), QStringLiteral("Show"), {}, false);
    }

    if (m_page->m_model->expandedID() == s.id) {
        // Starts expandTop below the first line, as transcriptRect() and rowHeight() assume when
        // they leave room for this line.
        const QRectF detail(row.left() + expandLeading, line.bottom() + expandTop,
            row.width() - expandLeading - expandTrailing, detailHeight());
        paintElided(*painter, detail, HistoryPageModel::detailLine(s), InkFont::mono11(), secondary);
        // The transcript itself is the selectable label over its place; under a cut one, what
        // was left out.
        if (const auto notice = HistoryPageModel::cutNotice(s.transcript)) {
            // The notice hangs one space8 below the transcript label. rowHeight() adds the same
            // space and the same noticeHeight(), so it ends inside the row.
            const QRectF transcript = transcriptRect(row, s);
            InkPaint::plainText(*painter,
                QRectF(transcript.left(), transcript.bottom() + Ink::space8, transcript.width(),
                    noticeHeight(*notice, transcript.width())),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *notice, InkFont::mono11(), secondary);
        }
    }
    painter->fillRect(QRectF(row.left(), row.bottom() + 1 - 1, row.width(), 1), Ink::rule.current());
    painter->restore();
}

// Called by the view when refreshExpanded() opens a persistent editor. The "editor" is a label
// whose text can be selected but not changed.
QWidget* HistoryRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const SessionSummary& s = m_page->m_rows->rows().at(index.row());
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("historyTranscript"));
    setUpTranscriptLabel(label);
    label->setText(transcriptShown(s));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, (s.transcript.isEmpty() ? Ink::inkSecondary : Ink::ink).current());
    // The label lies on top of the painted row. A transparent background lets the highlight wash
    // show through the text.
    palette.setColor(QPalette::Window, Qt::transparent);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// Uses the same rectangle that the row height was computed from, widened to whole pixels so that
// no part of the text is lost to rounding.
void HistoryRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const SessionSummary& s = m_page->m_rows->rows().at(index.row());
    editor->setGeometry(transcriptRect(QRectF(option.rect), s).toAlignedRect());
}

// The buttons are tested before the data columns, and a click in the gaps between them or in the
// unfolded part does nothing.
void HistoryRowDelegate::click(const QRectF& row, QPointF at, const QModelIndex& index)
{
    // A copy and not a reference, so the summary stays valid if one of the calls below leads to
    // setRows() replacing the list.
    const SessionSummary s = m_page->m_rows->rows().at(index.row());
    if (copyRect(row).contains(at))
        m_page->copy(s);
    else if (showRect(row).contains(at))
        m_page->reveal(s);
    else if (dataRect(row).contains(at))
        m_page->m_model->toggleRow(s);
}

// --- HistoryPage

HistoryPage::HistoryPage(const QList<SessionSummary>& sessions, HistoryPageBindings bindings, Services services, QWidget* parent)
    : QWidget(parent), m_bindings(std::move(bindings)), m_services(std::move(services))
{
    setObjectName(QStringLiteral("historyPage"));
    // The default reads a user default, and a missing key becomes nullopt, so "not set" can be
    // told from a stored string.
    if (!m_services.snapshotExpand)
        m_services.snapshotExpand = []() -> std::optional<QString> {
            const QString key = QStringLiteral("QXSnapshotHistoryExpand");
            UserDefaults& defaults = UserDefaults::standard();
            return defaults.contains(key) ? std::optional(defaults.stringValue(key)) : std::nullopt;
        };
    // The lambdas hold copies of the page's bindings and do not capture the page itself.
    HistoryPageModel::Bindings mb;
    mb.query = [b = m_bindings.query] { return b.get(); };
    mb.focusSearch = [b = m_bindings.focusSearch] { return b.get(); };
    mb.setFocusSearch = [b = m_bindings.focusSearch](bool f) { b.set(f); };
    mb.selectedID = [b = m_bindings.selectedID] { return b.get(); };
    mb.setSelectedID = [b = m_bindings.selectedID](const std::optional<QString>& id) { b.set(id); };
    mb.snapshotExpand = m_services.snapshotExpand;
    // Has to exist before build(), which asks it whether there are sessions at all.
    m_model = new HistoryPageModel(sessions, std::move(mb), this);

    // Installed before build(), which adds its content through layout() and would get null
    // otherwise.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    build();

    // Until the page is on screen, changes are the values it starts with: no reactions run.
    m_bindings.query.subscribe(this, [this] {
        // When the user types, the field already holds the new text. Setting it again would move
        // the text cursor to the end, so it is set only when the query was changed elsewhere.
        if (m_field && m_field->text() != m_bindings.query.get())
            m_field->setText(m_bindings.query.get());
        // The model hears of the new query first; refreshRows() then reads its visible sessions
        // and whether a filter is still pending.
        if (m_appeared)
            m_model->queryChanged();
        refreshRows();
    });
    m_bindings.focusSearch.subscribe(this, [this] {
        if (m_appeared)
            m_model->focusSearchChanged();
    });
    // The rows stay the same when the selection changes. The highlight is looked up while
    // painting, so a repaint is enough.
    m_bindings.selectedID.subscribe(this, [this] {
        if (m_appeared)
            m_model->selectionChanged();
        if (m_list)
            m_list->viewport()->update();
    });
    // The selection is brought in line with the new visible sessions before the rows are shown, so
    // the highlight is painted for the right one.
    connect(m_model, &HistoryPageModel::visibleSessionsChanged, this, [this] {
        if (m_appeared)
            m_model->syncSelection();
        refreshRows();
    });
    connect(m_model, &HistoryPageModel::expandedIDChanged, this, &HistoryPage::refreshExpanded);
    connect(m_model, &HistoryPageModel::revealRequested, this,
        [this](const QString& id) { scrollToRow(id, QAbstractItemView::EnsureVisible); });
    // There is no search field while the history is empty, and the request is then dropped.
    connect(m_model, &HistoryPageModel::searchFocusRequested, this, [this] {
        if (m_field)
            m_field->setFocus(Qt::ShortcutFocusReason);
    });
}

HistoryPage::~HistoryPage() = default;

// Creates either the empty notice or the table, replacing what was there. It runs at construction,
// when the history changes between empty and filled, and when the reading state changes on the
// empty form. The search text survives because it lives in the binding.
void HistoryPage::build()
{
    if (m_content) {
        // Hidden at once because deleteLater() waits for the event loop, and until then the old
        // content would stand beside the new one.
        m_content->hide();
        m_content->deleteLater();
    }
    // The pointers are cleared before the early return below. In the empty form they stay null,
    // and the refresh and placement methods use that to do nothing.
    m_header = nullptr;
    m_field = nullptr;
    m_table = nullptr;
    m_noMatches = nullptr;
    m_list = nullptr;
    m_rows = nullptr;
    m_rowCopy = nullptr;
    m_rowShow = nullptr;
    m_buttonsRow = QPersistentModelIndex();
    m_pointer.reset();
    m_noMatchesText = nullptr;
    // Counts the stored sessions, not the visible ones. A search without hits therefore keeps the
    // table and its search field.
    m_emptyForm = m_model->sessions().isEmpty();
    if (m_emptyForm) {
        const QString chord = m_services.chordDisplay.value_or(AppSettings::shared().chord().displayString());
        auto* empty = m_reading
            ? new InkDashedEmpty(QStringLiteral("Reading sessions…"), HistoryPageModel::readingDetail())
            : new InkDashedEmpty(QStringLiteral("No sessions yet"), HistoryPageModel::emptyDetail(chord));
        m_content = new SettingsPageStack(QStringLiteral("History"), QStringLiteral("Takes land here when you stop a session."), empty);
        layout()->addWidget(m_content);
        return;
    }

    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(int(Ink::sectionSpacing));
    m_header = new InkPageHeader(QStringLiteral("History"), HistoryPageModel::subtitle(m_model->sessions().size(), m_reading));
    stack->addWidget(m_header);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("historySearch"));
    m_field->setPlaceholderText(QStringLiteral("Search transcripts"));
    // Takes the query over from the binding, so a rebuild or a search set elsewhere appears in the
    // new field.
    m_field->setText(m_bindings.query.get());
    // textEdited is emitted for the user's typing and not for setText(), so the query subscription
    // can write to the field without starting a loop.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_bindings.query.set(text); });
    stack->addWidget(new SearchRow(m_field));

    m_table = new HistoryTable;
    auto* tableColumn = new QVBoxLayout(m_table);
    const int edge = int(Ink::lineWidth);
    // The header is painted by the table and is not a widget of its own. The top margin keeps the
    // rows clear of it.
    tableColumn->setContentsMargins(edge, edge + int(headerHeight), edge, edge);
    tableColumn->setSpacing(0);
    auto* noMatches = new QWidget;
    auto* noMatchesLayout = new QVBoxLayout(noMatches);
    const int pad = int(Ink::rowPaddingH);
    noMatchesLayout->setContentsMargins(pad, pad, pad, pad);
    auto* noMatchesText = new InkText(QStringLiteral("No matches"), InkFont::mono11(), Ink::inkSecondary);
    noMatchesText->setObjectName(QStringLiteral("historyNoMatches"));
    noMatchesLayout->addWidget(noMatchesText, 0, Qt::AlignLeft | Qt::AlignTop);
    m_noMatchesText = noMatchesText;
    noMatchesLayout->addStretch(1);
    m_noMatches = noMatches;
    tableColumn->addWidget(noMatches, 1);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("historyRows"));
    m_list->setFrameShape(QFrame::NoFrame);
    // An unfolded row is taller than the others. With uniform sizes the view would apply one row's
    // height to the whole list.
    m_list->setUniformItemSizes(false);
    // A resize lays the rows out again, which an unfolded transcript needs because it wraps to the
    // new width.
    m_list->setResizeMode(QListView::Adjust);
    // Rows are laid out 200 at a time between events, so a long history does not block the page.
    // Until a batch is done, its rows have no usable position; scrollToRow() waits for that.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    // The view's own selection and editing are off. The highlight comes from the model, and the
    // transcript label is opened by refreshExpanded().
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, moves arrive only while a button is held, and neither the hand cursor nor
    // the row buttons would follow the pointer.
    m_list->setMouseTracking(true);
    m_list->setFocusPolicy(Qt::NoFocus);
    setTokenPalette(m_list, { { QPalette::Base, Ink::paper } });
    m_rows = new HistoryRowsModel(m_list);
    m_list->setModel(m_rows);
    auto* delegate = new HistoryRowDelegate(this);
    m_list->setItemDelegate(delegate);
    m_list->viewport()->installEventFilter(new RowMouse(m_list, delegate));
    // Qt runs the filter installed last first. The page therefore sees an event before RowMouse
    // can consume it.
    m_list->viewport()->installEventFilter(this);
    // One pair of real buttons serves the whole list. They are children of the viewport and use
    // its coordinates, so placeRowButtons() must move them after scrolling or a new layout.
    m_rowCopy = new InkSecondaryButton(QStringLiteral("Copy"), m_list->viewport());
    m_rowShow = new InkSecondaryButton(QStringLiteral("Show"), m_list->viewport());
    for (InkSecondaryButton* button : { m_rowCopy, m_rowShow }) {
        // Like the rest of the list, a click leaves the focus where it is (the search field).
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
    }
    // The session is looked up at the click, since the same button belongs to different rows as
    // the pointer moves.
    connect(m_rowCopy, &QAbstractButton::clicked, this, [this] {
        if (const auto session = buttonsSession())
            copy(*session);
    });
    connect(m_rowShow, &QAbstractButton::clicked, this, [this] {
        if (const auto session = buttonsSession())
            reveal(*session);
    });
    // Scrolling moves the rows under a pointer that stands still, and no mouse move reports that.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryPage::placeRowButtons);
    auto* scroller = new QXScrollView(m_list, true);
    scroller->setMinimumHeight(160);
    tableColumn->addWidget(scroller, 1);
    stack->addWidget(m_table, 1);

    auto* frame = settingsPageLayout(column, true, true);
    m_content = inkPageBackground(frame);
    layout()->addWidget(m_content);
    refreshRows();
}

// Swaps the content when the history becomes empty or stops being empty; otherwise it updates the
// subtitle and rows in place, which keeps the search field and its focus. `wasEmpty` has to be
// read before the model takes the new list.
void HistoryPage::setSessions(QList<SessionSummary> sessions)
{
    const bool wasEmpty = m_model->sessions().isEmpty();
    m_model->setSessions(std::move(sessions));
    if (wasEmpty != m_model->sessions().isEmpty()) {
        build();
        return;
    }
    if (m_header && m_header->subtitleText())
        m_header->subtitleText()->setText(HistoryPageModel::subtitle(m_model->sessions().size(), m_reading));
    refreshRows();
}

void HistoryPage::setReading(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    // The empty notice gets its text when it is built, so a change of the reading state means
    // building it again. The table has just its subtitle and the "no matches" line to update.
    if (m_emptyForm) {
        build();
        return;
    }
    if (m_header && m_header->subtitleText())
        m_header->subtitleText()->setText(HistoryPageModel::subtitle(m_model->sessions().size(), m_reading));
    if (m_noMatchesText)
        m_noMatchesText->setText(noMatchesText());
}

// A running filter takes precedence over reading: its result is still open, so claiming that
// nothing matched so far would be premature.
QString HistoryPage::noMatchesText() const
{
    if (m_model->filterPending())
        return QStringLiteral("Searching…");
    if (m_reading)
        return QStringLiteral("No matches so far. Still reading sessions…");
    return QStringLiteral("No matches");
}

void HistoryPage::refreshRows()
{
    if (!m_rows)
        return;
    // Cleared before the reset. The reset itself closes the view's editors, so there is nothing
    // left to close, and refreshExpanded() opens a new one.
    m_editorIndex = QPersistentModelIndex();
    const QList<SessionSummary> visible = m_model->visibleSessions();
    m_rows->setRows(visible);
    const bool none = visible.isEmpty();
    m_noMatchesText->setText(noMatchesText());
    m_noMatches->setVisible(none);
    // QXScrollView holds the list; it is the one to show or hide.
    for (QWidget* w = m_list; w && w != m_table; w = w->parentWidget())
        if (qobject_cast<QXScrollView*>(w))
            w->setVisible(!none);
    // Needed after each reset, because the unfolded row has lost its label and may now stand at
    // another position.
    refreshExpanded();
}

// Moves the unfolded state to the row that the model names: closes the old label, has the list lay
// out its rows again, then opens the new label.
void HistoryPage::refreshExpanded()
{
    if (!m_rows)
        return;
    m_rows->setExpandedID(m_model->expandedID());
    if (m_editorIndex.isValid())
        m_list->closePersistentEditor(m_editorIndex);
    m_editorIndex = QPersistentModelIndex();
    // The rows are unchanged but their heights are not. This pair of signals makes the view ask
    // for the sizes again; without it the unfolded row would keep its folded height.
    Q_EMIT m_rows->layoutAboutToBeChanged();
    Q_EMIT m_rows->layoutChanged();
    if (const auto id = m_model->expandedID()) {
        const auto& rows = m_rows->rows();
        // If the search has filtered out the unfolded session, nothing matches, and the editor
        // index stays invalid with no label open.
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).id == *id) {
                m_editorIndex = m_rows->index(i);
                m_list->openPersistentEditor(m_editorIndex);
                scrollToRow(*id, QAbstractItemView::EnsureVisible);
                break;
            }
        }
    }
    m_list->viewport()->update();
    // Rows moved under the pointer: the buttons follow once the list has laid them out.
    placeRowButtons();
    QTimer::singleShot(0, this, &HistoryPage::placeRowButtons);
}

// Scrolls now if the row has been laid out, otherwise tries again from the event loop. A negative
// `batchesLeft` marks a first call, which works out its own number of tries.
void HistoryPage::scrollToRow(const QString& id, QAbstractItemView::ScrollHint hint, int batchesLeft)
{
    if (!m_list || !m_rows)
        return;
    const auto& rows = m_rows->rows();
    // The row is looked up by id at each try, since the rows may have been replaced in between. If
    // the id is gone, the attempts end.
    const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const SessionSummary& s) { return s.id == id; });
    if (found == rows.cend())
        return;
    const QModelIndex index = m_rows->index(int(found - rows.cbegin()));
    // Laid out, and the scroll range grown to reach it: the batches grow it as they go.
    const QRect rect = m_list->visualRect(index);
    const QScrollBar* bar = m_list->verticalScrollBar();
    // Compares positions in the whole content. A row whose bottom is at 900 in the viewport with
    // the bar at 100 ends at 1000; with a maximum of 700 and a viewport of 400 the range reaches
    // 1100, so it can be scrolled to. With a maximum of 500 it reaches 900, and the call waits.
    if (rect.isValid() && rect.bottom() + bar->value() < bar->maximum() + m_list->viewport()->height()) {
        m_list->scrollTo(index, hint);
        return;
    }
    // One try per batch and two to spare: 1000 rows in batches of 200 give 5 + 2 = 7. The limit
    // ends the retries if the range does not grow far enough.
    if (batchesLeft < 0)
        batchesLeft = int(rows.size() / std::max(1, m_list->batchSize())) + 2;
    if (batchesLeft > 0)
        QTimer::singleShot(0, this, [this, id, hint, batchesLeft] { scrollToRow(id, hint, batchesLeft - 1); });
}

// Puts the shared buttons on the row under the remembered pointer, or hides them if there is none.
// It can be called at any time, and scrolling, resizing and changes to the rows all end up here.
void HistoryPage::placeRowButtons()
{
    if (!m_list || !m_rowCopy)
        return;
    const QModelIndex index = m_pointer ? m_list->indexAt(*m_pointer) : QModelIndex();
    // The row being left needs a repaint to get its painted faces back. This must come before
    // m_buttonsRow is overwritten, as the old row is then no longer known.
    if (QPersistentModelIndex(index) != m_buttonsRow && m_buttonsRow.isValid())
        m_list->viewport()->update(m_list->visualRect(m_buttonsRow));
    m_buttonsRow = index;
    if (!index.isValid()) {
        m_rowCopy->hide();
        m_rowShow->hide();
        return;
    }
    const QRectF row(m_list->visualRect(index));
    m_rowCopy->setGeometry(HistoryRowDelegate::copyRect(row).toAlignedRect());
    m_rowShow->setGeometry(HistoryRowDelegate::showRect(row).toAlignedRect());
    m_rowCopy->show();
    m_rowShow->show();
    // The transcript label is a sibling in the same viewport and may have been created later, so
    // the buttons are lifted above it.
    m_rowCopy->raise();
    m_rowShow->raise();
    // Repaints the new row so that paint() leaves out the faces that the real buttons now cover.
    m_list->viewport()->update(row.toAlignedRect());
}

// Returns a copy, or nullopt when the buttons belong to no row or the index lies beyond the
// current rows.
std::optional<SessionSummary> HistoryPage::buttonsSession() const
{
    if (!m_rows || !m_buttonsRow.isValid() || m_buttonsRow.row() >= m_rows->rows().size())
        return std::nullopt;
    return m_rows->rows().at(m_buttonsRow.row());
}

// Watches the viewport to keep the pointer position and the buttons current. It does not consume
// the events, which go on to RowMouse and the list.
bool HistoryPage::eventFilter(QObject* watched, QEvent* event)
{
    if (m_list && watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            m_pointer = static_cast<QMouseEvent*>(event)->position().toPoint();
            placeRowButtons();
            break;
        case QEvent::Leave:
            // Going onto a button is no leave of the list: the buttons are its children.
            m_pointer.reset();
            placeRowButtons();
            break;
        // The buttons are placed from the row's right edge, so a new width moves them even if the
        // pointer stays where it is.
        case QEvent::Resize:
            placeRowButtons();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Null while no row is unfolded. The label belongs to the view and goes away when the rows are
// refreshed, so callers should not keep it.
QLabel* HistoryPage::transcriptLabel() const
{
    if (!m_list || !m_editorIndex.isValid())
        return nullptr;
    return qobject_cast<QLabel*>(m_list->indexWidget(m_editorIndex));
}

// The rectangle is in viewport coordinates and changes with scrolling. A session that is not among
// the visible rows gives an empty one.
QRect HistoryPage::rowRect(const QString& id) const
{
    if (!m_rows)
        return {};
    const auto& rows = m_rows->rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == id)
            return m_list->visualRect(m_rows->index(i));
    return {};
}

// Takes the session by value because the coroutine goes on after the caller has returned, when a
// reference could point to a row that is gone.
QCoro::Task<> HistoryPage::copy(SessionSummary session)
{
    std::shared_ptr<Pasteboard> board = m_services.pasteboard ? m_services.pasteboard : Platform::current().pasteboard;
    if (!board)
        co_return;
    // The page can be destroyed while the copy is awaited. After the co_await it is reached
    // through this guarded pointer alone.
    QPointer<HistoryPage> self(this);
    QCoro::Task<SessionClipboard::StoredCopy> copying = HistoryPageModel::copySession(session, std::move(board));
    const SessionClipboard::StoredCopy copied = co_await std::move(copying);
    // No signal goes out for a copy marked as overtaken. Otherwise listeners get the copy's
    // problem field along with the signal.
    if (self && !copied.overtaken)
        Q_EMIT self->sessionCopied(copied.problem);
}

void HistoryPage::reveal(const SessionSummary& session)
{
    std::shared_ptr<Workspace> workspace = m_services.workspace ? m_services.workspace : Platform::current().workspace;
    if (workspace)
        HistoryPageModel::revealSession(session, *workspace);
}

// The widget can be shown many times, but the part after the check runs on the first show alone.
void HistoryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    // Set before appear(), so that changes which appear() causes already get the reactions that
    // the subscriptions hold back until now.
    m_appeared = true;
    m_model->appear();
    if (m_list)
        m_list->viewport()->update();
    // A session chosen elsewhere (a palette pick, Home's list) may lie far down the list: the
    // page opens on it, once its layout has settled.
    // An unfolded row (the snapshot switch) has been brought into view already.
    QTimer::singleShot(0, this, [this] {
        // Read when the timer fires, not when the page is shown, so a selection or unfolding that
        // appear() has just set is taken into account.
        const auto highlighted = m_model->highlightedSession();
        if (highlighted && !m_model->expandedID())
            scrollToRow(highlighted->id, QAbstractItemView::PositionAtCenter);
    });
}

} // namespace tolvane
