#include "clipboard/panel/ClipboardHistoryView.h"

#include "app/AppSettings.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryListState.h"
#include "clipboard/HistoryPanelGeometry.h"
#include "clipboard/HistoryRows.h"
#include "clipboard/panel/ClipboardSearchGlyph.h"
#include "clipboard/panel/ClipboardThumbnail.h"
#include "design/Appearance.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkGlyphString.h"
#include "design/PanelMotion.h"
#include "design/QXScrollView.h"
#include "design/ReduceMotion.h"
#include "design/RetroHover.h"
#include "settings/SettingsFolderTabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tolvane {

namespace {

// A filled strip: the rules under the header and above the footer.
class RuleStrip : public QWidget {
public:
    RuleStrip(DynamicColor color, int height, QWidget* parent = nullptr) : QWidget(parent), m_color(color)
    {
        setFixedHeight(height);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color.current()); }

private:
    DynamicColor m_color;
};

// A background of one colour behind a row of children.
class WashStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Ink::wash.current()); }
};

// The framed box of the search field.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Ink::canvas.current());
        const qreal w = Ink::lineWidth;
        painter.setPen(QPen(Ink::ink.current(), w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
};

// A footer command: title at the left, its keys at the right, the hover wash over it.
class FooterButton : public QWidget {
public:
    FooterButton(const QString& title, const QString& keys, std::function<void()> action, QWidget* parent = nullptr)
        : QWidget(parent), m_title(title), m_keys(keys), m_action(std::move(action))
    {
        setAccessibleName(title);
        const qreal lineHeight = QFontMetricsF(chromeFont(12)).height();
        setFixedHeight(int(std::ceil(lineHeight + 10)));
        RetroHover::attach(this, RetroHover::Options { HoverShape::rectangle(), Ink::hoverWash, RetroLift::none, true, true });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF inner = QRectF(rect()).adjusted(Ink::space12, 5, -Ink::space12, -5);
        painter.setFont(chromeFont(12));
        painter.setPen(Ink::ink.current());
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_title);
        const QSizeF keys = InkGlyphString::idealSize(m_keys, 11);
        InkGlyphString::paint(painter, QPointF(inner.right() - keys.width(), inner.center().y() - keys.height() / 2),
            m_keys, 11, Ink::inkSecondary.current());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action)
            m_action();
    }

private:
    QString m_title;
    QString m_keys;
    std::function<void()> m_action;
};

// The list: a click picks the row under it.
class HistoryListWidget : public QListView {
public:
    std::function<void(const QModelIndex&)> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_pressed = indexAt(event->position().toPoint());
            event->accept();
            return;
        }
        QListView::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            const QModelIndex at = indexAt(event->position().toPoint());
            if (at.isValid() && at == m_pressed && onClick)
                onClick(at);
            m_pressed = QPersistentModelIndex();
            event->accept();
            return;
        }
        QListView::mouseReleaseEvent(event);
    }
    // Selection is the state's; the view keeps none of its own.
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }

private:
    QPersistentModelIndex m_pressed;
};

} // namespace

// --- model

QVariant HistoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole)
        return HistoryRows::rowText(m_items[index.row()]);
    return {};
}

void HistoryListModel::setItems(QList<ClipboardItem> items)
{
    beginResetModel();
    m_items = std::move(items);
    m_separatorRow = -1;
    for (int row = 1; row < m_items.size(); ++row)
        if (m_items[row].pinned != m_items[0].pinned) {
            m_separatorRow = row;
            break;
        }
    endResetModel();
}

int HistoryListModel::rowOf(const QUuid& id) const
{
    for (int row = 0; row < m_items.size(); ++row)
        if (m_items[row].id == id)
            return row;
    return -1;
}

// --- delegate

ClipboardRowDelegate::ClipboardRowDelegate(const HistoryListState* state, const HistoryListModel* model,
    ClipboardThumbnail* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), m_state(state), m_model(model), m_thumbnails(thumbnails)
{
}

int ClipboardRowDelegate::topExtra(int row) const
{
    const int pad = int(HistoryRows::hPad);
    // The rule: 1 high with 2 above and below.
    return (row == 0 ? pad : 0) + (row == m_model->separatorRow() ? 5 : 0);
}

int ClipboardRowDelegate::bottomExtra(int row) const
{
    return row == m_model->rowCount() - 1 ? int(HistoryRows::hPad) : 0;
}

QRect ClipboardRowDelegate::rowRect(const QRect& itemRect, int row) const
{
    return itemRect.adjusted(0, topExtra(row), 0, -bottomExtra(row));
}

QSize ClipboardRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const qreal height = HistoryRows::heightForItem(m_model->item(index.row()), m_state->settings()->clipboardImageHeight());
    return QSize(int(HistoryPanelGeometry::contentSize.width()), int(std::ceil(height)) + topExtra(index.row()) + bottomExtra(index.row()));
}

void ClipboardRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QPainter& painter = *p;
    const int row = index.row();
    const ClipboardItem& item = m_model->item(row);
    painter.save();
    if (row == m_model->separatorRow())
        painter.fillRect(QRectF(option.rect.left(), option.rect.top() + topExtra(row) - 3, option.rect.width(), 1),
            Ink::rule.current());
    const QRect rect = rowRect(option.rect, row);
    const bool selected = m_state->selection() == item.id;
    const bool hovered = m_state->hovered() == item.id;
    if (selected)
        painter.fillRect(rect, Ink::listSelection.current());
    else if (hovered)
        painter.fillRect(rect, Ink::listHover.current());

    const qreal side = HistoryRows::hPad + 4;
    QRectF content = QRectF(rect).adjusted(side, 0, -side, 0);
    const QString hint = HistoryRows::shortcutHint(item, row);
    if (!hint.isEmpty()) {
        const QSizeF size = InkGlyphString::idealSize(hint, 10);
        QColor colour = Ink::inkSecondary.current();
        colour.setAlphaF(colour.alphaF() * 0.7);
        InkGlyphString::paint(painter, QPointF(content.right() - size.width(), content.center().y() - size.height() / 2),
            hint, 10, colour);
        content.setRight(content.right() - size.width() - 6);
    }

    const QFont font = chromeFont(12);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(Ink::ink.current());
    // A text stored cut says how much it keeps: that note is drawn whole, the text before it cut
    // to the room left.
    const QString note = HistoryRows::keptTextNote(item);
    const qreal noteWidth = note.isEmpty() ? 0 : metrics.horizontalAdvance(QLatin1Char(' ') + note);
    const auto withNote = [&](const QString& text, qreal width) {
        if (note.isEmpty())
            return metrics.elidedText(text, Qt::ElideRight, width);
        return metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(0, width - noteWidth)) + QLatin1Char(' ') + note;
    };
    const auto oneLine = [&](const QRectF& area, const QString& text) {
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, withNote(text, area.width()));
    };

    if (item.isTextWithImage() && item.source == ClipboardItemSource::transcript) {
        const QRectF box(content.left(), content.center().y() - 18, 60, 36);
        painter.fillRect(box, Ink::canvas.current());
        m_thumbnails->paint(painter, box.adjusted(1, 1, -1, -1), item, true);
        painter.setPen(QPen(Ink::ink.current(), 1));
        painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(Ink::ink.current());
        const QRectF text(box.right() + 8, content.top(), content.right() - box.right() - 8, content.height());
        // Two lines at most, the second cut with an ellipsis.
        const QString words = HistoryRows::leadingTitle(item, HistoryRows::transcriptTextLength);
        QTextLayout layout(words, font);
        layout.beginLayout();
        QStringList lines;
        int start = 0;
        for (int i = 0; i < 2; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(text.width());
            lines << words.mid(line.textStart(), line.textLength());
            start = line.textStart() + line.textLength();
        }
        layout.endLayout();
        if (start < words.size() && !lines.isEmpty())
            lines.last() = metrics.elidedText(lines.last() + words.mid(start), Qt::ElideRight, text.width());
        if (!note.isEmpty()) {
            // On the last line, or on a line of its own where the words leave no room.
            if (lines.isEmpty() || (lines.size() < 2 && metrics.horizontalAdvance(lines.last().trimmed()) + noteWidth > text.width()))
                lines << note;
            else
                lines.last() = withNote(lines.last().trimmed(), text.width());
        }
        const qreal lineHeight = metrics.height();
        qreal y = text.center().y() - lineHeight * lines.size() / 2;
        for (const QString& line : lines) {
            painter.drawText(QRectF(text.left(), y, text.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                line.trimmed());
            y += lineHeight;
        }
    } else if (item.isTextWithImage()) {
        // At most 40 wide, at the leading edge.
        const qreal thumbHeight = HistoryRows::rowHeight - 4;
        const qreal frameWidth = std::min<qreal>(40, m_thumbnails->size(item, 120, thumbHeight, false).width());
        painter.save();
        const QRectF frame(content.left(), content.center().y() - thumbHeight / 2, frameWidth, thumbHeight);
        painter.setClipRect(frame);
        m_thumbnails->paint(painter, QRectF(frame.topLeft(), QSizeF(120, thumbHeight)), item, false);
        painter.restore();
        oneLine(content.adjusted(frameWidth + 6, 0, 0, 0), HistoryRows::middleTruncatedTitle(item));
    } else if (item.kind == ClipboardPayloadKind::image) {
        const qreal height = m_state->settings()->clipboardImageHeight();
        m_thumbnails->paint(painter, QRectF(content.left(), content.center().y() - height / 2, 120, height), item, false);
    } else {
        oneLine(content, HistoryRows::middleTruncatedTitle(item));
    }
    painter.restore();
}

// --- view

ClipboardHistoryView::ClipboardHistoryView(HistoryListState* state, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    // Its height is the panel's: shorter on a short screen, where the list scrolls.
    setFixedWidth(panelSize.width());
    resize(panelSize);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the page's label, then the search box.
    m_header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(m_header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto* headerRow = new WashStrip(m_header);
    auto* headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(int(Ink::space12), int(Ink::space8), int(Ink::space12), int(Ink::space8));
    headerLayout->setSpacing(int(Ink::space8));
    auto* label = new SettingsPageLabel(SettingsPage::clipboard, headerRow);
    label->setAccessibleName(QStringLiteral("Clipboard"));
    headerLayout->addWidget(label, 0, Qt::AlignVCenter);
    headerLayout->addSpacing(4);
    headerLayout->addStretch(1);
    auto* box = new SearchBox(headerRow);
    box->setFixedSize(220, 23);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(6, 3, 6, 3);
    boxLayout->setSpacing(4);
    auto* glyph = new ClipboardSearchGlyph(box);
    glyph->setFixedSize(11, 11);
    setTokenPalette(glyph, { { glyph->foregroundRole(), Ink::inkSecondary } });
    boxLayout->addWidget(glyph, 0, Qt::AlignVCenter);
    m_field = new QLineEdit(box);
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("type to search…"));
    m_field->setFont(chromeFont(12));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    setTokenPalette(m_field, { { QPalette::Base, Ink::clear }, { QPalette::Text, Ink::ink } });
    boxLayout->addWidget(m_field, 1);
    headerLayout->addWidget(box, 0, Qt::AlignVCenter);
    headerColumn->addWidget(headerRow);
    headerColumn->addWidget(new RuleStrip(Ink::ink, int(Ink::lineWidth), m_header));
    column->addWidget(m_header);

    // The list, or the text that stands for it.
    auto* listArea = new QWidget(this);
    m_listStack = new QStackedLayout(listArea);
    auto* list = new HistoryListWidget;
    m_list = list;
    m_model = new HistoryListModel(this);
    m_thumbnails = new ClipboardThumbnail(*m_state->store(), this);
    m_delegate = new ClipboardRowDelegate(m_state, m_model, m_thumbnails, this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(false);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QString());
    m_scroll = new QXScrollView(m_list, true, listArea);
    m_listStack->addWidget(m_scroll);
    m_empty = new QLabel(listArea);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(chromeFont(12));
    setTokenPalette(m_empty, { { QPalette::WindowText, Ink::inkSecondary } });
    m_listStack->addWidget(m_empty);
    column->addWidget(listArea, 1);

    // Footer: three commands.
    m_footer = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(m_footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    footerColumn->addWidget(new RuleStrip(Ink::rule, 1, m_footer));
    auto* buttons = new WashStrip(m_footer);
    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->setSpacing(0);
    buttonColumn->addWidget(new FooterButton(QStringLiteral("Clear"), QStringLiteral("⌃⇧⌫"), [this] { m_state->clearUnpinned(); }));
    buttonColumn->addWidget(
        new FooterButton(QStringLiteral("Preferences…"), QStringLiteral("⌃,"), [this] { m_state->openPreferences(); }));
    buttonColumn->addWidget(new FooterButton(QStringLiteral("Quit"), QStringLiteral("⌃Q"), [this] { m_state->quit(); }));
    footerColumn->addWidget(buttons);
    column->addWidget(m_footer);

    m_hover = new RetroHoverRows(m_list, RetroHoverRows::Options { std::nullopt, false, true });
    connect(m_hover, &RetroHoverRows::hoveredRowChanged, this, &ClipboardHistoryView::hoverRow);
    list->onClick = [this](const QModelIndex& index) {
        if (index.row() < m_model->rowCount())
            m_state->pickTapped(m_model->item(index.row()));
    };

    connect(m_field, &QLineEdit::textChanged, m_state, &HistoryListState::setFilter);
    connect(m_state, &HistoryListState::filterChanged, this, [this](const QString& text) {
        if (m_field->text() != text)
            m_field->setText(text);
        reload();
    });
    connect(m_state, &HistoryListState::rowsChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(m_thumbnails, &ClipboardThumbnail::answered, this, [this](const QUuid& id) {
        const int row = m_model->rowOf(id);
        if (row >= 0)
            m_list->update(m_model->index(row));
    });
    connect(m_state, &HistoryListState::revealRequested, this, [this](int token) {
        // Measured after the list has laid the rows out.
        QTimer::singleShot(0, this, [this, token] { reveal(token); });
    });
    // A hidden panel reads the store again when it opens.
    connect(m_state->store(), &ClipboardHistoryStore::itemsChanged, this, [this] {
        if (isVisible())
            reload();
    });
    AppSettings* settings = m_state->settings();
    connect(settings, &AppSettings::clipboardShowSearchFieldChanged, this, &ClipboardHistoryView::applySettings);
    connect(settings, &AppSettings::clipboardShowFooterChanged, this, &ClipboardHistoryView::applySettings);
    connect(settings, &AppSettings::clipboardPinEdgeChanged, this, &ClipboardHistoryView::reload);
    connect(settings, &AppSettings::clipboardSortModeChanged, this, &ClipboardHistoryView::reload);
    connect(settings, &AppSettings::clipboardImageHeightChanged, this, &ClipboardHistoryView::reload);
    applySettings();
    reload();
}

ClipboardHistoryView::~ClipboardHistoryView() = default;

void ClipboardHistoryView::applySettings()
{
    m_header->setVisible(m_state->settings()->clipboardShowSearchField());
    m_footer->setVisible(m_state->settings()->clipboardShowFooter());
}

void ClipboardHistoryView::reload()
{
    QScrollBar* bar = m_list->verticalScrollBar();
    const int offset = bar->value();
    m_model->setItems(m_state->visibleItems());
    if (m_model->rowCount() == 0) {
        m_empty->setText(m_state->filter().isEmpty() ? QStringLiteral("Clipboard history is empty.")
                                                     : QStringLiteral("No matches."));
        m_listStack->setCurrentWidget(m_empty);
        return;
    }
    m_listStack->setCurrentWidget(m_scroll);
    m_list->doItemsLayout();
    bar->setValue(offset);
}

void ClipboardHistoryView::scrollToTop()
{
    if (m_revealAnimation)
        m_revealAnimation->stop();
    m_list->verticalScrollBar()->setValue(0);
}

std::optional<QRect> ClipboardHistoryView::selectedRowInDocument() const
{
    const auto id = m_state->selection();
    const int row = id ? m_model->rowOf(*id) : -1;
    if (row < 0)
        return std::nullopt;
    QRect rect = m_delegate->rowRect(m_list->visualRect(m_model->index(row)), row);
    rect.translate(0, m_list->verticalScrollBar()->value());
    return rect;
}

void ClipboardHistoryView::reveal(int token)
{
    if (m_lastRevealToken == token || !m_state->revealOnSelect() || m_state->revealToken() != token)
        return;
    m_lastRevealToken = token;
    const auto row = selectedRowInDocument();
    if (!row)
        return;
    QScrollBar* bar = m_list->verticalScrollBar();
    const qreal viewHeight = m_list->viewport()->height();
    const auto target = HistoryPanelGeometry::revealTarget(row->top(), row->bottom() + 1, bar->value(), viewHeight,
        bar->maximum() + viewHeight);
    if (!target)
        return;
    if (m_revealAnimation)
        m_revealAnimation->stop();
    if (reduceMotionEnabled()) {
        bar->setValue(qRound(*target));
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(qreal(bar->value()));
    animation->setEndValue(*target);
    animation->setDuration(100);
    animation->setEasingCurve(panelCurveIn());
    connect(animation, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& value) {
        bar->setValue(qRound(value.toReal()));
    });
    m_revealAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ClipboardHistoryView::hoverRow(const QPersistentModelIndex& row)
{
    if (m_hoveredItem) {
        const ClipboardItem left = *m_hoveredItem;
        m_hoveredItem.reset();
        m_state->hoverChanged(left, false);
    }
    if (row.isValid() && row.row() < m_model->rowCount()) {
        m_hoveredItem = m_model->item(row.row());
        m_state->hoverChanged(*m_hoveredItem, true);
    }
}

void ClipboardHistoryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor paper = Ink::paper.current();
    paper.setAlphaF(0.95);
    painter.fillRect(rect(), paper);
}

} // namespace tolvane
