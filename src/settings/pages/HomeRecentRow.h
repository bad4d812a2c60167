#pragma once

#include "documents/SessionLibrary.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QImage>
#include <QWidget>

namespace tolvane {

class InkSecondaryButton;
class InkText;

// One row of the RECENT card: date, preview and words (the button that opens History), "Copy"
// while hovered, and the thumbnail. Its hover is its wash's: Qt tells a widget of the pointer
// only when the pointer moves, the wash also when the rows move under a still one.
class HomeRecentRow : public QWidget {
    Q_OBJECT
public:
    HomeRecentRow(const SessionSummary& summary, const QDateTime& now, QWidget* parent = nullptr);
    const SessionSummary& summary() const { return m_summary; }
    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }
    QAbstractButton* openButton() const { return m_open; }
    InkSecondaryButton* copyButton() const { return m_copy; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }
    // Tells the pointer's place again when it differs from the Copy shown: after a layout, a row
    // that shows Copy but no longer lies under the pointer lets go of it.
    void followPointer();

Q_SIGNALS:
    void hoverChanged(bool inside, const QString& id);
    void openRequested(const QString& id);
    void copyRequested(const SessionSummary& summary);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the pointer is, as the row's hover wash knows it: from enter and leave, and worked
    // out again when rows move under a still pointer.
    bool pointerInside() const;
    void pointerMoved();

    SessionSummary m_summary;
    QAbstractButton* m_open;
    InkSecondaryButton* m_copy;
    QWidget* m_thumbBox;
    QImage m_thumbnail;
    bool m_hovered = false;
    bool m_toldInside = false;
};

// The RECENT card's list. Wide, it fills the height it is given with the rows that fit, each at
// least 40 high; compact, it shows four rows of 40. The rows are chosen and placed from the
// list's own size whenever it changes, so they never lie closer than 40 or past its bottom.
class HomeRecentList : public QWidget {
    Q_OBJECT
public:
    explicit HomeRecentList(QWidget* parent = nullptr);
    // Takes the rows (the list's newest first); none: the empty list's sentence, or while the
    // sessions are still being read, that.
    void setRows(const QList<HomeRecentRow*>& rows, bool reading = false);
    // The sentence of an empty list.
    static QString emptyText(bool reading);
    InkText* emptyLabel() const { return m_empty; }
    const QList<HomeRecentRow*>& rows() const { return m_rows; }
    QList<HomeRecentRow*> shownRows() const;
    void setWide(bool wide);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int shownCount(int height, double* rowHeight = nullptr) const;
    void place();

    QList<HomeRecentRow*> m_rows;
    InkText* m_empty = nullptr;
    bool m_wide = true;
    bool m_placing = false;
    bool m_placeAgain = false;
    bool m_followQueued = false;
};

} // namespace tolvane
