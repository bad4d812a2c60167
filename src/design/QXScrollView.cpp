#include "design/QXScrollView.h"

#include "design/DesignTokens.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace tolvane {

namespace {
qint64 g_railUpdates = 0;
qreal g_railOffset = 0;
qreal g_railContent = 0;

void quietFrame(QAbstractScrollArea* area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
}
} // namespace

qint64 QXScrollView::railUpdates() { return g_railUpdates; }
qreal QXScrollView::railOffset() { return g_railOffset; }
qreal QXScrollView::railContent() { return g_railContent; }

QXScrollView::QXScrollView(QWidget* content, bool showsIndicators, qreal bottomInset, QWidget* parent)
    : QWidget(parent), m_lazy(false), m_chrome(new QXScrollChrome(this))
{
    auto* area = new QScrollArea;
    quietFrame(area);
    // The content takes the viewport's width and its own height.
    area->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, int(std::lround(bottomInset)));
    column->setSpacing(0);
    column->addWidget(content);
    // Content shorter than the viewport stays at the top.
    column->addStretch(1);
    area->setWidget(holder);
    // setWidget turns the fill on: the window colour would cover the backdrop behind the view.
    holder->setAutoFillBackground(false);
    m_area = area;
    build(showsIndicators);
}

QXScrollView::QXScrollView(QAbstractItemView* view, bool showsIndicators, QWidget* parent)
    : QWidget(parent), m_lazy(true), m_chrome(new QXScrollChrome(this))
{
    quietFrame(view);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_area = view;
    build(showsIndicators);
}

void QXScrollView::build(bool showsIndicators)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(showsIndicators ? int(Ink::scrollGap) : 0);
    row->addWidget(m_area, 1);
    if (showsIndicators) {
        m_column = new QXScrollerColumn(m_chrome, this);
        row->addWidget(m_column);
    }
    QScrollBar* bar = m_area->verticalScrollBar();
    m_chrome->setScrollBar(bar);
    connect(bar, &QScrollBar::valueChanged, this, [this] { refresh(true); });
    connect(bar, &QScrollBar::rangeChanged, this, &QXScrollView::scheduleRefresh);
    m_area->viewport()->installEventFilter(this);
    scheduleRefresh();
}

bool QXScrollView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        scheduleRefresh();
    return QWidget::eventFilter(watched, event);
}

void QXScrollView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_chrome->setHovering(true);
}

void QXScrollView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_chrome->setHovering(false);
}

void QXScrollView::scheduleRefresh()
{
    // Many resizes and range changes, one refresh.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh(false);
    });
}

void QXScrollView::refresh(bool fromScroll)
{
    const QScrollBar* bar = m_area->verticalScrollBar();
    const qreal viewport = m_area->viewport()->height();
    // The viewport's own height, not the bar's page step: an item view with a layout pending
    // takes the new height into its page step only when it lays out, and says nothing then
    // when its range stays the same (a rail stayed over a list that fitted).
    const qreal content = bar->maximum() - bar->minimum() + viewport;
    const qreal raw = bar->value() - bar->minimum();
    const QXScrollGeometry geometry { content, viewport, std::max<qreal>(0, raw) };

    ++g_railUpdates;
    g_railOffset = geometry.offset;
    g_railContent = geometry.contentHeight;

    if (m_lazy) {
        // Only scrolling flashes; the first measurement does not.
        m_chrome->setGeometry(geometry);
        if (fromScroll && std::abs(raw - m_lastOffset) > 0.5)
            m_chrome->flash();
        m_lastOffset = raw;
        return;
    }
    if (m_published && geometry == m_chrome->geometry())
        return;
    // The first geometry counts as a move from -1, so it flashes.
    const qreal moved = std::abs(geometry.offset - (m_published ? m_chrome->geometry().offset : -1));
    m_published = true;
    m_chrome->setGeometry(geometry);
    if (moved > 0.5)
        m_chrome->flash();
}

} // namespace tolvane
