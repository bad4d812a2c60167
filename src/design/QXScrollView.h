#pragma once

#include "design/QXScrollChrome.h"

#include <QWidget>

class QAbstractItemView;
class QAbstractScrollArea;
class QScrollArea;

namespace tolvane {

// The app's vertical scroll container: the content in a viewport with the app's own scroller in
// a column to its right (the native bars are off). Over a content widget it scrolls a
// QScrollArea that pins the content to the viewport's width; over the caller's item view (the
// lazy form, rows made on demand) it drives that view, scrolled per pixel. The geometry comes
// from the vertical bar and reaches the chrome only when it changed; a scroll of more than half
// a point flashes the scroller, and on the content-widget form so does the first geometry.
class QXScrollView : public QWidget {
    Q_OBJECT
public:
    // Content widget form; bottomInset is empty room scrolled below the content.
    explicit QXScrollView(QWidget* content, bool showsIndicators = true, qreal bottomInset = 0, QWidget* parent = nullptr);
    // Item view form: the view is taken in as the scrolling area.
    explicit QXScrollView(QAbstractItemView* view, bool showsIndicators = true, QWidget* parent = nullptr);

    QXScrollChrome* chrome() const { return m_chrome; }
    // The scrolling area: the QScrollArea or the item view (for scrolling a row into view).
    QAbstractScrollArea* scrollArea() const { return m_area; }
    QXScrollerColumn* column() const { return m_column; }
    bool isLazy() const { return m_lazy; }

    // Diagnostics for the performance harness, process-wide: geometry refreshes so far and the
    // last offset and content height they measured.
    static qint64 railUpdates();
    static qreal railOffset();
    static qreal railContent();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(bool showsIndicators);
    // Measures and publishes; fromScroll: the bar's value moved.
    void refresh(bool fromScroll);
    void scheduleRefresh();

    bool m_lazy;
    QAbstractScrollArea* m_area = nullptr;
    QXScrollChrome* m_chrome;
    QXScrollerColumn* m_column = nullptr;
    qreal m_lastOffset = -1;
    bool m_published = false;
    bool m_refreshQueued = false;
};

} // namespace tolvane
