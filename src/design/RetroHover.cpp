#include "design/RetroHover.h"

#include "design/ReduceMotion.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>

namespace tolvane {

QPainterPath HoverShape::path(const QRectF& frame) const
{
    QPainterPath path;
    switch (m_kind) {
    case Kind::rectangle:
        path.addRect(frame);
        break;
    case Kind::rounded:
        path.addRoundedRect(frame, m_radius, m_radius);
        break;
    case Kind::circle: {
        const qreal d = std::min(frame.width(), frame.height());
        path.addEllipse(QRectF(frame.center() - QPointF(d / 2, d / 2), QSizeF(d, d)));
        break;
    }
    case Kind::custom:
        if (m_outline)
            path = m_outline(frame);
        break;
    }
    path.setFillRule(Qt::WindingFill);
    return path;
}

bool HoverShape::contains(const QRectF& frame, QPointF point) const
{
    if (m_kind == Kind::rectangle)
        return frame.contains(point);
    return path(frame).contains(point);
}

namespace HandCursor {
namespace {
qint64 g_depth = 0;
int g_pushes = 0;
int g_pops = 0;

// One more holder; the first one is the push.
void take()
{
    if (g_depth++ == 0)
        ++g_pushes;
}
// One holder less; never below 0, and the last one is the pop.
void give()
{
    if (g_depth <= 0)
        return;
    if (--g_depth == 0)
        ++g_pops;
}
} // namespace
qint64 depth() { return g_depth; }
int pushes() { return g_pushes; }
int pops() { return g_pops; }
} // namespace HandCursor

namespace {

QHash<const QWidget*, RetroHover*>& registry()
{
    static QHash<const QWidget*, RetroHover*> hovers;
    return hovers;
}

const RetroHover* nearest(const QWidget* widget)
{
    const auto& hovers = registry();
    if (hovers.isEmpty())
        return nullptr;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (RetroHover* hover = hovers.value(w))
            return hover;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

QSet<RetroHoverRows*>& rowsRegistry()
{
    static QSet<RetroHoverRows*> rows;
    return rows;
}

} // namespace

// Where the pointer is, as this process's windows last saw it, and the hovers worked out again
// from it after the content moved under it. One per application, made by the first hover.
class RetroHoverPointer final : public QObject {
public:
    static void watch()
    {
        if (!s_instance && QCoreApplication::instance())
            s_instance = new RetroHoverPointer(QCoreApplication::instance());
    }
    // Works the hovers out again once the event loop is back (one pass for a burst of changes).
    static void schedule()
    {
        if (s_instance)
            s_instance->schedulePass();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter:
            // Every move over a window reaches the window itself, tracked or not.
            if (auto* window = qobject_cast<QWindow*>(watched)) {
                m_window = window;
                m_global = static_cast<QSinglePointEvent*>(event)->globalPosition();
                // Qt's own enter and leave follow the widget it last saw under the pointer, not
                // the one a pass hovered: until they agree again, every move is checked too.
                if (m_diverged)
                    schedulePass();
            }
            break;
        case QEvent::Leave:
            if (watched == m_window) {
                m_left = m_window;
                m_window = nullptr;
                schedulePass();
            }
            break;
        case QEvent::Wheel:
            schedulePass();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Content moved within a window: a scrolled area's content, a layout. Windows moving
            // under the pointer are told by the window system.
            if (watched->isWidgetType() && !static_cast<QWidget*>(watched)->isWindow())
                schedulePass();
            break;
        default:
            break;
        }
        return false;
    }

private:
    explicit RetroHoverPointer(QObject* parent) : QObject(parent) { parent->installEventFilter(this); }
    ~RetroHoverPointer() override
    {
        if (s_instance == this)
            s_instance = nullptr;
    }

    void schedulePass()
    {
        if (m_scheduled || (!m_window && !m_left) || (registry().isEmpty() && rowsRegistry().isEmpty()))
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, [this] { pass(); }, Qt::QueuedConnection);
    }

    static QWidget* widgetOf(const QWindow* window)
    {
        if (!window)
            return nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window)
                return widget;
        }
        return nullptr;
    }

    void pass()
    {
        m_scheduled = false;
        // The window the pointer left: what stayed hovered there (taken after the last move,
        // never told of a leave) lets go.
        if (QWidget* left = widgetOf(m_left))
            refresh(left, nullptr, {});
        m_left = nullptr;
        m_diverged = false;
        QWidget* window = widgetOf(m_window);
        if (!window || !window->isVisible())
            return;
        const QPoint local = window->mapFromGlobal(m_global).toPoint();
        QWidget* under = nullptr;
        if (window->rect().contains(local)) {
            under = window->childAt(local);
            if (!under)
                under = window;
        }
        const QPointer<QWidget> guard(under);
        refresh(window, under, local);
        // Qt shows a widget's cursor only while it takes that widget for the one under the
        // pointer, which it learns from moves: the window shows what is under the pointer now.
        // A drag keeps the cursor of the widget that has the mouse.
        if (guard && window->windowHandle() && QGuiApplication::mouseButtons() == Qt::NoButton)
            window->windowHandle()->setCursor(guard->cursor());
    }

    // Every hover in the window from the widget under the pointer (none: it is outside) and the
    // pointer in the window's coordinates.
    void refresh(QWidget* window, QWidget* under, QPoint local)
    {
        const auto inside = [&](const QWidget* widget) {
            return under && widget->isVisible() && (under == widget || widget->isAncestorOf(under));
        };
        // Guarded copies: a change of hover may make or delete hovers.
        QList<QPointer<RetroHover>> hovers;
        for (RetroHover* hover : registry())
            hovers << hover;
        for (const QPointer<RetroHover>& hover : std::as_const(hovers)) {
            if (!hover || hover->host()->window() != window)
                continue;
            QWidget* host = hover->host();
            const bool over = inside(host) && hover->m_options.shape.contains(hover->frame(), host->mapFrom(window, QPointF(local)));
            if (over != hover->hovering()) {
                m_diverged = true;
                hover->setHovering(over);
            }
        }
        QList<QPointer<RetroHoverRows>> lists;
        for (RetroHoverRows* rows : rowsRegistry())
            lists << rows;
        for (const QPointer<RetroHoverRows>& rows : std::as_const(lists)) {
            QAbstractItemView* view = rows ? rows->view() : nullptr;
            if (!view || view->window() != window)
                continue;
            QWidget* viewport = view->viewport();
            const QPersistentModelIndex before = rows->m_row;
            rows->moveTo(inside(viewport) ? view->indexAt(viewport->mapFrom(window, local)) : QModelIndex());
            if (rows->m_row != before)
                m_diverged = true;
        }
    }

    static inline RetroHoverPointer* s_instance = nullptr;
    QPointer<QWindow> m_window;
    QPointer<QWindow> m_left;
    QPointF m_global;
    bool m_scheduled = false;
    bool m_diverged = false; // the last pass changed a hover
};

namespace {

// The wash: the shape filled with the tint at the fade's opacity, lifted with the content.
class WashOverlay final : public QWidget {
public:
    WashOverlay(QWidget* host, RetroHover* hover) : QWidget(host), m_hover(hover)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& options = m_hover->options();
        const qreal opacity = m_hover->progress();
        if (!options.tint || opacity <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        const QRectF frame = m_hover->frame().translated(m_hover->liftOffset());
        painter.fillPath(options.shape.path(frame), options.tint->current());
    }

private:
    RetroHover* m_hover;
};

void showHand(QWidget* widget, std::optional<QCursor>& saved)
{
    if (!widget)
        return;
    saved = widget->testAttribute(Qt::WA_SetCursor) ? std::optional<QCursor>(widget->cursor()) : std::nullopt;
    widget->setCursor(Qt::PointingHandCursor);
}

void restoreCursor(QWidget* widget, std::optional<QCursor>& saved)
{
    if (!widget)
        return;
    if (saved)
        widget->setCursor(*saved);
    else
        widget->unsetCursor();
    saved.reset();
}

QVariantAnimation* makeFade(QObject* parent)
{
    auto* fade = new QVariantAnimation(parent);
    fade->setDuration(RetroHover::fadeMs);
    fade->setEasingCurve(RetroHover::easeOut());
    return fade;
}

} // namespace

const QEasingCurve& RetroHover::easeOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

RetroHover* RetroHover::attach(QWidget* host, Options options)
{
    Q_ASSERT(host);
    delete registry().value(host);
    return new RetroHover(host, std::move(options));
}

RetroHover* RetroHover::of(const QWidget* widget)
{
    return registry().value(widget);
}

bool RetroHover::isHovered(const QWidget* widget)
{
    const RetroHover* hover = nearest(widget);
    return hover && hover->hoverActive();
}

qreal RetroHover::hoverProgress(const QWidget* widget)
{
    const RetroHover* hover = nearest(widget);
    return hover ? hover->progress() : 0;
}

RetroHover::RetroHover(QWidget* host, Options options) : QObject(host), m_host(host), m_options(std::move(options))
{
    registry().insert(host, this);
    RetroHoverPointer::watch();
    m_lastInteractive = interactive();
    m_fade = makeFade(this);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toDouble()); });
    // A shape other than the whole host is told by the pointer's moves. Hover moves reach every
    // ancestor that asks for them, also over content children without mouse tracking.
    m_tracksMoves = !m_options.shape.isRectangle() || bool(m_options.frame);
    if (m_tracksMoves)
        host->setAttribute(Qt::WA_Hover);
    host->installEventFilter(this);
    updateWash();
}

RetroHover::~RetroHover()
{
    delete m_wash.data();
    if (registry().value(m_host) == this)
        registry().remove(m_host);
    // The host may be half destroyed: count the release, leave its cursor alone.
    if (m_handHeld) {
        m_handHeld = false;
        HandCursor::give();
    }
}

bool RetroHover::interactive() const
{
    return m_options.enabled && m_host->isEnabled();
}

QRectF RetroHover::frame() const
{
    return m_options.frame ? m_options.frame() : QRectF(m_host->rect());
}

QPointF RetroHover::liftOffset() const
{
    if (m_options.lift == RetroLift::none || !m_liftAllowed || m_progress <= 0)
        return {};
    const qreal d = Ink::hoverLift * m_progress;
    return { m_options.lift == RetroLift::upLeft ? -d : 0, -d };
}

QMargins RetroHover::liftRoom(RetroLift lift)
{
    const int d = int(std::ceil(Ink::hoverLift));
    switch (lift) {
    case RetroLift::none:
        return {};
    case RetroLift::up:
        return { 0, d, 0, 0 };
    case RetroLift::upLeft:
        return { d, d, 0, 0 };
    }
    return {};
}

void RetroHover::setEnabled(bool enabled)
{
    if (m_options.enabled == enabled)
        return;
    m_options.enabled = enabled;
    onInteractiveChange();
}

void RetroHover::setTint(std::optional<DynamicColor> tint)
{
    m_options.tint = tint;
    updateWash();
    if (m_wash)
        m_wash->update();
}

void RetroHover::setLift(RetroLift lift)
{
    if (m_options.lift == lift)
        return;
    m_options.lift = lift;
    Q_EMIT changed();
    repaintSubtree();
}

void RetroHover::setCursor(bool cursor)
{
    m_options.cursor = cursor;
    if (!cursor)
        setHandCursor(false);
}

void RetroHover::updateWash()
{
    if (m_options.tint && !m_wash) {
        m_wash = new WashOverlay(m_host, this);
        m_wash->setGeometry(m_host->rect());
        m_wash->show();
        m_wash->raise();
    } else if (!m_options.tint && m_wash) {
        delete m_wash;
        m_wash = nullptr;
    }
}

bool RetroHover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_host)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        setHovering(m_options.shape.contains(frame(), static_cast<QEnterEvent*>(event)->position()));
        break;
    case QEvent::HoverMove:
        if (m_tracksMoves)
            setHovering(m_options.shape.contains(frame(), static_cast<QHoverEvent*>(event)->position()));
        break;
    case QEvent::Leave:
        setHovering(false);
        break;
    case QEvent::EnabledChange:
        onInteractiveChange();
        break;
    case QEvent::Hide:
        // Gone from the window: the hold goes, the pointer state stays.
        setHandCursor(false);
        break;
    case QEvent::Resize:
        if (m_wash)
            m_wash->setGeometry(m_host->rect());
        break;
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // Content added after the wash stays under it.
        if (m_wash && static_cast<QChildEvent*>(event)->child() != m_wash)
            m_wash->raise();
        break;
    default:
        break;
    }
    return false;
}

void RetroHover::setHovering(bool inside)
{
    if (inside == m_hovering)
        return;
    m_hovering = inside;
    if (inside)
        m_liftAllowed = !reduceMotionEnabled();
    retarget(true);
    setHandCursor(inside && interactive() && m_options.cursor);
}

void RetroHover::onInteractiveChange()
{
    const bool now = interactive();
    if (now == m_lastInteractive)
        return;
    m_lastInteractive = now;
    if (!now)
        setHandCursor(false);
    // Wash, lift and flag follow at once; the hand comes back only at the next entry.
    retarget(false);
}

void RetroHover::retarget(bool animated)
{
    const qreal target = hoverActive() ? 1 : 0;
    m_fade->stop();
    if (!animated || m_progress == target) {
        setProgress(target);
        Q_EMIT changed();
        repaintSubtree();
        return;
    }
    m_fade->setStartValue(m_progress);
    m_fade->setEndValue(target);
    m_fade->start();
    // The flag flips now; the look follows with the fade.
    Q_EMIT changed();
    repaintSubtree();
}

void RetroHover::setProgress(qreal progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT changed();
    repaintSubtree();
}

namespace {
// A widget deleting its children holds null entries in its child list meanwhile, and a child's
// deletion can send its half-torn-down parent a leave: the walk skips them (findChildren would not).
void updateDescendants(const QObject* parent)
{
    for (QObject* child : parent->children()) {
        if (!child)
            continue;
        if (child->isWidgetType())
            static_cast<QWidget*>(child)->update();
        updateDescendants(child);
    }
}
} // namespace

void RetroHover::repaintSubtree()
{
    m_host->update();
    updateDescendants(m_host);
}

void RetroHover::setHandCursor(bool wanted)
{
    if (wanted == m_handHeld)
        return;
    m_handHeld = wanted;
    if (wanted) {
        HandCursor::take();
        showHand(m_host, m_savedCursor);
    } else {
        HandCursor::give();
        restoreCursor(m_host, m_savedCursor);
    }
}

QColor RetroHoverForeground::resolve(const QWidget* where) const
{
    const QColor a = normal.current();
    const qreal t = RetroHover::hoverProgress(where);
    if (t <= 0)
        return a;
    const QColor b = hovered.current();
    if (t >= 1)
        return b;
    auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

// --- rows

RetroHoverRows::RetroHoverRows(QAbstractItemView* view, Options options)
    : QObject(view), m_view(view), m_options(options)
{
    m_in = makeFade(this);
    m_out = makeFade(this);
    connect(m_in, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rowProgress = v.toDouble();
        updateRow(m_row);
    });
    connect(m_out, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_leavingProgress = v.toDouble();
        updateRow(m_leaving);
    });
    m_lastInteractive = interactive();
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    rowsRegistry().insert(this);
    RetroHoverPointer::watch();
    // Rows scrolled under a still pointer; rows added or removed are looked at once the view has
    // laid them out again, which it does before it paints.
    const auto recheck = [] { RetroHoverPointer::schedule(); };
    connect(view->verticalScrollBar(), &QAbstractSlider::valueChanged, this, recheck);
    connect(view->horizontalScrollBar(), &QAbstractSlider::valueChanged, this, recheck);
    if (QAbstractItemModel* model = view->model()) {
        const auto rowsChanged = [this] {
            m_rowsChanged = true;
            RetroHoverPointer::schedule();
        };
        connect(model, &QAbstractItemModel::modelReset, this, rowsChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, rowsChanged);
        connect(model, &QAbstractItemModel::rowsInserted, this, rowsChanged);
        connect(model, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
        connect(model, &QAbstractItemModel::rowsMoved, this, rowsChanged);
    }
}

RetroHoverRows::~RetroHoverRows()
{
    rowsRegistry().remove(this);
    if (m_handHeld)
        HandCursor::give();
}

QAbstractItemView* RetroHoverRows::view() const
{
    // Null once the view's destructor has begun: its dynamic type is then a base.
    return qobject_cast<QAbstractItemView*>(m_view.data());
}

bool RetroHoverRows::interactive() const
{
    const QAbstractItemView* v = view();
    return m_options.enabled && v && v->isEnabled();
}

void RetroHoverRows::setEnabled(bool enabled)
{
    if (m_options.enabled == enabled)
        return;
    m_options.enabled = enabled;
    if (!enabled)
        setHand(false);
    updateRow(m_row);
}

bool RetroHoverRows::isHovered(const QModelIndex& index) const
{
    return interactive() && m_row.isValid() && index.isValid() && m_row.row() == index.row()
        && m_row.parent() == index.parent();
}

qreal RetroHoverRows::progress(const QModelIndex& index) const
{
    if (!interactive() || !index.isValid())
        return 0;
    auto same = [&](const QPersistentModelIndex& row) {
        return row.isValid() && row.row() == index.row() && row.parent() == index.parent();
    };
    if (same(m_row))
        return m_rowProgress;
    if (same(m_leaving))
        return m_leavingProgress;
    return 0;
}

void RetroHoverRows::paintWash(QPainter& painter, const QRectF& rowRect, const QModelIndex& index) const
{
    const qreal opacity = progress(index);
    if (!m_options.tint || opacity <= 0)
        return;
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.fillRect(rowRect, m_options.tint->current());
    painter.restore();
}

void RetroHoverRows::updateRow(const QPersistentModelIndex& row) const
{
    QAbstractItemView* v = view();
    if (!v || !row.isValid())
        return;
    QRect r = v->visualRect(row);
    r.setLeft(0);
    r.setRight(v->viewport()->width());
    v->viewport()->update(r);
}

bool RetroHoverRows::eventFilter(QObject* watched, QEvent* event)
{
    QAbstractItemView* v = view();
    if (!v)
        return false;
    if (watched == v->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            moveTo(v->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
            break;
        case QEvent::Enter:
            moveTo(v->indexAt(static_cast<QEnterEvent*>(event)->position().toPoint()));
            break;
        case QEvent::Leave:
            moveTo({});
            break;
        case QEvent::Paint:
            if (m_rowsChanged) {
                m_rowsChanged = false;
                RetroHoverPointer::schedule();
            }
            break;
        default:
            break;
        }
    } else if (watched == v) {
        if (event->type() == QEvent::EnabledChange) {
            const bool now = interactive();
            if (now != m_lastInteractive) {
                m_lastInteractive = now;
                if (!now)
                    setHand(false);
                updateRow(m_row);
            }
        } else if (event->type() == QEvent::Hide) {
            setHand(false);
        }
    }
    return false;
}

void RetroHoverRows::setHand(bool wanted)
{
    if (wanted == m_handHeld)
        return;
    m_handHeld = wanted;
    if (wanted) {
        HandCursor::take();
        showHand(view() ? view()->viewport() : nullptr, m_savedCursor);
    } else {
        HandCursor::give();
        restoreCursor(view() ? view()->viewport() : nullptr, m_savedCursor);
    }
}

void RetroHoverRows::moveTo(const QModelIndex& index)
{
    const QPersistentModelIndex next(index);
    // A row that went with its model since it was announced is announced gone.
    if (next == m_row && (next.isValid() || !m_rowAnnounced))
        return;
    const QPersistentModelIndex previous = m_row;
    const bool wantHand = next.isValid() && interactive() && m_options.cursor;
    // The next row takes its hold before the last one lets go: one push, one pop per walk.
    if (wantHand && m_handHeld)
        HandCursor::take();
    if (previous.isValid()) {
        m_leaving = previous;
        m_out->stop();
        m_out->setStartValue(m_rowProgress);
        m_out->setEndValue(0.0);
        m_leavingProgress = m_rowProgress;
        m_out->start();
    }
    m_row = next;
    m_in->stop();
    m_rowProgress = 0;
    if (next.isValid()) {
        m_in->setStartValue(0.0);
        m_in->setEndValue(1.0);
        m_in->start();
    }
    if (wantHand && m_handHeld)
        HandCursor::give(); // the previous row's hold; the next row's stays
    else
        setHand(wantHand);
    m_rowAnnounced = m_row.isValid();
    Q_EMIT hoveredRowChanged(m_row);
}

} // namespace tolvane
