#pragma once

#include "clipboard/ClipboardItem.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedLayout;
class QVariantAnimation;

namespace tolvane {

class ClipboardThumbnail;
class HistoryListState;
class QXScrollView;
class RetroHoverRows;

// The rows drawn: the store's visible items for the search, in that order.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

    void setItems(QList<ClipboardItem> items);
    const QList<ClipboardItem>& items() const { return m_items; }
    const ClipboardItem& item(int row) const { return m_items[row]; }
    int rowOf(const QUuid& id) const;
    // The first row of the second group when both pinned and unpinned rows are listed, else -1;
    // a rule is drawn above it.
    int separatorRow() const { return m_separatorRow; }

private:
    QList<ClipboardItem> m_items;
    int m_separatorRow = -1;
};

// Paints one row from the item and the list's state: no widget per row.
class ClipboardRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ClipboardRowDelegate(const HistoryListState* state, const HistoryListModel* model, ClipboardThumbnail* thumbnails,
        QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row itself inside the item's rectangle, without the list's top and bottom inset and the
    // rule above the second group.
    QRect rowRect(const QRect& itemRect, int row) const;

private:
    int topExtra(int row) const;
    int bottomExtra(int row) const;
    const HistoryListState* m_state;
    const HistoryListModel* m_model;
    ClipboardThumbnail* m_thumbnails;
};

// The history panel's content, 450 × 480 (shorter on a short screen, where the list takes
// what is left): the search header, the list and the footer, over a HistoryListState that runs
// every command.
class ClipboardHistoryView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize { 450, 480 };

    explicit ClipboardHistoryView(HistoryListState* state, QWidget* parent = nullptr);
    ~ClipboardHistoryView() override;

    HistoryListState* state() const { return m_state; }
    QLineEdit* searchField() const { return m_field; }
    QListView* listView() const { return m_list; }
    QXScrollView* scrollView() const { return m_scroll; }
    HistoryListModel* model() const { return m_model; }
    ClipboardRowDelegate* delegate() const { return m_delegate; }
    ClipboardThumbnail* thumbnails() const { return m_thumbnails; }
    QWidget* header() const { return m_header; }
    QWidget* footer() const { return m_footer; }
    // "Clipboard history is empty." or "No matches." while nothing is listed.
    QLabel* emptyText() const { return m_empty; }

    // Reads the store again, keeping the selection and the scroll position.
    void reload();
    // Scrolls the list to its top at once.
    void scrollToTop();
    // The selected row's rectangle in the list's document (y from the list's top).
    std::optional<QRect> selectedRowInDocument() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySettings();
    void reveal(int token);
    void hoverRow(const QPersistentModelIndex& row);

    HistoryListState* m_state;
    QWidget* m_header = nullptr;
    QLineEdit* m_field = nullptr;
    QWidget* m_footer = nullptr;
    QStackedLayout* m_listStack = nullptr;
    QListView* m_list = nullptr;
    QXScrollView* m_scroll = nullptr;
    QLabel* m_empty = nullptr;
    HistoryListModel* m_model = nullptr;
    ClipboardRowDelegate* m_delegate = nullptr;
    ClipboardThumbnail* m_thumbnails = nullptr;
    RetroHoverRows* m_hover = nullptr;
    std::optional<ClipboardItem> m_hoveredItem;
    std::optional<int> m_lastRevealToken;
    QPointer<QVariantAnimation> m_revealAnimation;
};

} // namespace tolvane
