#pragma once

#include "design/DesignTokens.h"

#include <QEasingCurve>
#include <QObject>
#include <QPainterPath>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QAbstractItemView;
class QVariantAnimation;

namespace tolvane {

// Which way a hovered surface rises.
enum class RetroLift : std::uint8_t { none, up, upLeft };

// The outline of a hover: where the wash is laid and where the pointer counts as inside.
class HoverShape {
public:
    static HoverShape rectangle() { return HoverShape(Kind::rectangle, 0, {}); }
    static HoverShape roundedRectangle(qreal radius) { return HoverShape(Kind::rounded, radius, {}); }
    // The largest circle centred in the frame.
    static HoverShape circle() { return HoverShape(Kind::circle, 0, {}); }
    // Any other outline (a folder tab), made for the frame it fills.
    static HoverShape custom(std::function<QPainterPath(const QRectF&)> outline)
    {
        return HoverShape(Kind::custom, 0, std::move(outline));
    }

    QPainterPath path(const QRectF& frame) const;
    // Whether the point lies inside the outline; a rectangle needs no path for it.
    bool contains(const QRectF& frame, QPointF point) const;
    // Only a plain rectangle is told by the widget's own enter and leave.
    bool isRectangle() const { return m_kind == Kind::rectangle; }

private:
    enum class Kind { rectangle, rounded, circle, custom };
    HoverShape(Kind kind, qreal radius, std::function<QPainterPath(const QRectF&)> outline)
        : m_kind(kind), m_radius(radius), m_outline(std::move(outline))
    {
    }
    Kind m_kind;
    qreal m_radius;
    std::function<QPainterPath(const QRectF&)> m_outline;
};

// Counts the surfaces that hold the pointing hand, process-wide, on the GUI thread. The hand
// is shown as each holder's own cursor; the count says when the first surface took it (a
// "push") and when the last one let go (a "pop"), so a walk from row to row pushes once.
namespace HandCursor {
qint64 depth();
// Transitions of the depth from 0 to 1, and from 1 to 0, since the process started.
int pushes();
int pops();
} // namespace HandCursor

// The hover treatment every clickable surface applies: while the pointer is over the host's
// shape, a faint wash is laid over it, the content may rise by Ink::hoverLift, the pointer
// becomes the pointing hand, and everything inside is told it is hovered (isHovered) so it can
// restyle itself. The host stays put as the hit area; the wash is an overlay child that takes
// no mouse events, so clicks go to the content. Changes fade over 0.13 s, ease-out.
//
// The host lifts its content itself: it paints translated by liftOffset() or moves its content
// child, on changed(). The host repaints (with its whole subtree) whenever the hovered flag or
// the progress changes.
class RetroHover : public QObject {
    Q_OBJECT
public:
    struct Options {
        HoverShape shape = HoverShape::rectangle();
        std::optional<DynamicColor> tint; // none: no wash
        RetroLift lift = RetroLift::none;
        bool cursor = true;
        bool enabled = true;
        // The surface's frame inside the host (room for a shadow lies outside it); the host's
        // rectangle when not given.
        std::function<QRectF()> frame = {};
    };

    // Attaches the treatment to the host (replacing one attached before); owned by the host.
    static RetroHover* attach(QWidget* host, Options options);
    // The treatment attached to exactly this widget, or none.
    static RetroHover* of(const QWidget* widget);
    // The hovered flag where the widget stands: that of the nearest enclosing treatment (the
    // widget's own included); false outside any.
    static bool isHovered(const QWidget* widget);
    // The eased 0–1 progress of the nearest enclosing treatment's wash; 0 outside any.
    static qreal hoverProgress(const QWidget* widget);
    // The hover fade: 0.13 s on the Bézier (0, 0, 0.58, 1).
    static const QEasingCurve& easeOut();
    static constexpr int fadeMs = 130;

    ~RetroHover() override;

    QWidget* host() const { return m_host; }
    const Options& options() const { return m_options; }
    void setEnabled(bool enabled);
    void setTint(std::optional<DynamicColor> tint);
    void setLift(RetroLift lift);
    void setCursor(bool cursor);

    // The pointer is inside the shape (whether or not the surface is interactive).
    bool hovering() const { return m_hovering; }
    // Enabled by the caller and not inside a disabled subtree.
    bool interactive() const;
    // Interactive and hovering: the flag the content reads.
    bool hoverActive() const { return interactive() && m_hovering; }
    // This surface counts once in the hand cursor's depth.
    bool holdsHand() const { return m_handHeld; }
    // The wash's opacity, 0–1, eased.
    qreal progress() const { return m_progress; }
    qreal hoverProgress() const { return m_progress; }
    // How far the content is lifted now (negative: up, left).
    QPointF liftOffset() const;
    // The room a lift needs inside its host: above the face at rest, and left of it when it
    // lifts up and left, so a lifted face is never cut.
    static QMargins liftRoom(RetroLift lift);
    // The surface's frame in host coordinates, before any lift.
    QRectF frame() const;

Q_SIGNALS:
    // The flag, the progress or the lift changed: repaint, move the content.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RetroHover(QWidget* host, Options options);
    void setHovering(bool inside);
    void setHandCursor(bool wanted);
    void onInteractiveChange();
    // Sets the wash's target, animated or at once.
    void retarget(bool animated);
    void setProgress(qreal progress);
    void repaintSubtree();
    void updateWash();

    QWidget* m_host;
    Options m_options;
    bool m_hovering = false;
    bool m_handHeld = false;
    bool m_lastInteractive = true;
    bool m_liftAllowed = true; // reduce motion was off when the pointer last came in
    qreal m_progress = 0;
    QVariantAnimation* m_fade = nullptr;
    QPointer<QWidget> m_wash; // a child of the host, gone with this treatment
    bool m_tracksMoves = false;
    // The host's own cursor before the hand replaced it.
    std::optional<QCursor> m_savedCursor;
};

// A foreground colour that follows the hover of the surface it stands in: `normal` at rest,
// `hovered` while hovered, mixed by the fade's progress. Does no tracking of its own.
struct RetroHoverForeground {
    DynamicColor normal;
    DynamicColor hovered;
    QColor resolve(const QWidget* where) const;
};

// The hover treatment for the rows of an item view (the clipboard list): one surface per row,
// a rectangle the width of the viewport. The delegate asks for a row's flag and paints its wash;
// a walk from row to row takes the next row's hold before the last one lets go.
class RetroHoverRows : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::optional<DynamicColor> tint = Ink::hoverWash;
        bool cursor = true;
        bool enabled = true;
    };
    RetroHoverRows(QAbstractItemView* view, Options options);
    ~RetroHoverRows() override;

    QPersistentModelIndex hoveredRow() const { return m_row; }
    // The row's flag: the pointer is over it and the treatment is enabled.
    bool isHovered(const QModelIndex& index) const;
    // The row's wash opacity, 0–1, eased (a row left fades out).
    qreal progress(const QModelIndex& index) const;
    // Lays the row's wash over what the delegate painted in the rectangle.
    void paintWash(QPainter& painter, const QRectF& rowRect, const QModelIndex& index) const;
    void setEnabled(bool enabled);
    bool holdsHand() const { return m_handHeld; }

Q_SIGNALS:
    void hoveredRowChanged(const QPersistentModelIndex& row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveTo(const QModelIndex& index);
    void setHand(bool wanted);
    bool interactive() const;
    void updateRow(const QPersistentModelIndex& row) const;
    QAbstractItemView* view() const;

    // Held as a plain object: the view's own destructor still sends events (a leave, a hide) to
    // our filter, and by then the object is no longer an item view.
    QPointer<QObject> m_view;
    Options m_options;
    QPersistentModelIndex m_row; // under the pointer
    QPersistentModelIndex m_leaving; // fading out
    qreal m_rowProgress = 0;
    qreal m_leavingProgress = 0;
    QVariantAnimation* m_in = nullptr;
    QVariantAnimation* m_out = nullptr;
    bool m_handHeld = false;
    bool m_lastInteractive = true;
    std::optional<QCursor> m_savedCursor;
};

} // namespace tolvane
