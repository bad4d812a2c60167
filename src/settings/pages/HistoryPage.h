#pragma once

#include "settings/pages/HistoryPageModel.h"
#include "settings/pages/SettingsPageFactories.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;

namespace tolvane {

class InkPageHeader;
class InkText;
class InkSecondaryButton;
class Pasteboard;
class Workspace;

// What the History page asks of the system; an empty member takes the installed platform's.
struct HistoryPageServices {
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<Workspace> workspace;
    // The session chord as shown, for the empty page.
    std::optional<QString> chordDisplay;
    // "QXSnapshotHistoryExpand" as text, when set.
    std::function<std::optional<QString>()> snapshotExpand;
};

// The table's columns, in points from the row's leading edge.
namespace HistoryColumns {
inline constexpr qreal when = 132;
inline constexpr qreal duration = 56;
inline constexpr qreal captures = 52;
inline constexpr qreal words = 64;
inline constexpr qreal actions = 118;
inline constexpr qreal gap = 8;
inline constexpr qreal headerHeight = 28;
inline constexpr qreal lineHeight = 36;
inline constexpr qreal rowPadding = 4;
// The leading edge of each column's content, and the text column's span, in a row that wide.
struct Layout {
    qreal when, duration, captures, words, textLeft, textRight, actionsLeft;
};
Layout layout(qreal rowWidth);
} // namespace HistoryColumns

class HistoryPage;

// The visible sessions as rows; the page's model says which.
class HistoryRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit HistoryRowsModel(QObject* parent = nullptr) : QAbstractListModel(parent) { }
    void setRows(QList<SessionSummary> rows);
    const QList<SessionSummary>& rows() const { return m_rows; }
    // The unfolded row, for its spoken hint.
    void setExpandedID(const std::optional<QString>& id) { m_expandedID = id; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SessionSummary> m_rows;
    std::optional<QString> m_expandedID;
};

// Paints a row (line, buttons, unfolded detail), measures it, and turns clicks into the row's
// actions. The unfolded transcript is a selectable label laid over its place.
class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HistoryRowDelegate(HistoryPage* page);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A click at that point of the row: Copy, Show, or the data columns' unfold.
    void click(const QRectF& row, QPointF at, const QModelIndex& index);

    // Within a row's rectangle: the two buttons, the clickable data columns, the transcript.
    static QRectF copyRect(const QRectF& row);
    static QRectF showRect(const QRectF& row);
    static QRectF dataRect(const QRectF& row);
    QRectF transcriptRect(const QRectF& row, const SessionSummary& session) const;
    int rowHeight(qreal width, const SessionSummary& session, bool expanded) const;

private:
    // As the label lays it out (a document's line spacing, words kept whole).
    int transcriptHeight(qreal width, const SessionSummary& session) const;

    HistoryPage* m_page;
    mutable QPointer<QLabel> m_measure;
    struct Measured {
        QString id;
        int width = 0;
        qsizetype characters = -1;
        int height = 0;
    };
    mutable Measured m_measured;
};

// The History page: the header, the search field and the table of stored sessions, each row
// unfolding to its transcript, with Copy and Show. With no sessions, the empty notice.
class HistoryPage : public QWidget {
    Q_OBJECT
public:
    using Services = HistoryPageServices;

    HistoryPage(const QList<SessionSummary>& sessions, HistoryPageBindings bindings, Services services = {},
        QWidget* parent = nullptr);
    ~HistoryPage() override;

    HistoryPageModel& model() { return *m_model; }
    // The window's reload, handed on.
    void setSessions(QList<SessionSummary> sessions);
    // The window is still reading the sessions: the count, the empty page and "No matches" say so.
    void setReading(bool reading);
    bool isReading() const { return m_reading; }
    // What stands in the table when no row does.
    QString noMatchesText() const;

    // Absent in the empty form.
    InkPageHeader* header() const { return m_header; }
    QLineEdit* searchField() const { return m_field; }
    QWidget* table() const { return m_table; }
    QListView* list() const { return m_list; }
    // The unfolded row's transcript label, when one is open.
    QLabel* transcriptLabel() const;
    // A visible session's row in the list's viewport.
    QRect rowRect(const QString& id) const;

    // Copies on the GUI thread once the sheet is read on a worker; sessionCopied tells how it went.
    QCoro::Task<> copy(SessionSummary session);
    void reveal(const SessionSummary& session);

    // The design system's Copy and Show buttons, laid over the faces of the row under the
    // pointer so that they hover and press as buttons do; hidden while no row is under it.
    InkSecondaryButton* rowCopyButton() const { return m_rowCopy; }
    InkSecondaryButton* rowShowButton() const { return m_rowShow; }

Q_SIGNALS:
    // A Copy has put what it could on the clipboard; the problem is the sentence to show when the
    // sheet could not be read. A Copy overtaken by a later one tells nothing.
    void sessionCopied(std::optional<QString> problem);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class HistoryRowDelegate;
    void build();
    void refreshRows();
    void refreshExpanded();
    // Scrolls the session's row into view. The list lays its rows out in batches: a row it has
    // not reached yet is tried again once the next batch is laid out.
    void scrollToRow(const QString& id, QAbstractItemView::ScrollHint hint, int batchesLeft = -1);
    // Puts the row buttons over the row at the pointer's last place in the list, or hides them.
    void placeRowButtons();
    std::optional<SessionSummary> buttonsSession() const;

    HistoryPageBindings m_bindings;
    Services m_services;
    HistoryPageModel* m_model;
    bool m_emptyForm = false;
    bool m_reading = false;
    InkText* m_noMatchesText = nullptr;
    bool m_appeared = false;
    QWidget* m_content = nullptr;
    InkPageHeader* m_header = nullptr;
    QLineEdit* m_field = nullptr;
    QWidget* m_table = nullptr;
    QWidget* m_noMatches = nullptr;
    QListView* m_list = nullptr;
    HistoryRowsModel* m_rows = nullptr;
    QPersistentModelIndex m_editorIndex;
    InkSecondaryButton* m_rowCopy = nullptr;
    InkSecondaryButton* m_rowShow = nullptr;
    QPersistentModelIndex m_buttonsRow; // the row the buttons stand over
    std::optional<QPoint> m_pointer; // in the list's viewport, while the pointer is in it
};

} // namespace tolvane
