#pragma once

#include "clipboard/ClipboardItem.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>

namespace tolvane {

class ChromePanel;
class ClipboardHistoryStore;
class ClipboardPreviewPopover;

// The hover preview's floating panel beside the history list: made on the first show and kept,
// frameless and override-redirect, never taking the keyboard (the history panel holds it). It
// places itself beside the list, slides in toward it, swaps its content in place with a short
// fade while it shows, and slides out toward the list. Delayed work (slide-outs, picture loads)
// carries a generation and does nothing once a later show or hide came. GUI thread only.
//
// What the owner (the history panel) does:
// - sets ownerAllowsShow once: the history panel is visible and not closing. A show it refuses
//   becomes an immediate hide.
// - show(item, anchor) for the selected item, anchor being the list panel's frame in global
//   top-left coordinates; again on every selection change while showing (a swap).
// - hide(animated) when the selection clears or the list hides.
// - reads isShowing() (preview at once instead of after the delay) and containsGlobalPoint()
//   (a click there counts as inside the history panel).
class ClipboardPreviewPanelController : public QObject {
    Q_OBJECT
public:
    // Where the pictures come from: the size in the file's header, read at once, and the pixels,
    // decoded off the GUI thread within a box of pixels (the picture's box as shown). A null
    // image is a failed load.
    struct ImageSource {
        std::function<std::optional<QSizeF>(const ClipboardItem&)> headerSize;
        std::function<QFuture<QImage>(const ClipboardItem&, QSize pixels)> load;
    };
    static ImageSource storeImages(ClipboardHistoryStore& store);

    // The app's one preview, over the shared store; made on first use, never destroyed.
    static ClipboardPreviewPanelController& shared();

    static constexpr qreal shownOpacity = 0.96;
    static constexpr int listGap = 8;
    static constexpr int screenMargin = 8;
    static constexpr double slideSeconds = 0.18;
    static constexpr double slideOutSeconds = 0.13;
    static constexpr int swapFadeMs = 80;

    explicit ClipboardPreviewPanelController(ImageSource images, QObject* parent = nullptr);
    ~ClipboardPreviewPanelController() override;

    // Asked at every show; unset allows.
    std::function<bool()> ownerAllowsShow;

    void show(const ClipboardItem& item, const QRect& anchor);
    void hide(bool animated);

    bool isShowing() const { return m_isShowing; }
    bool sitsRight() const { return m_sitsRight; }
    quint64 hideGeneration() const { return m_hideGeneration; }
    // None before the first show.
    ChromePanel* panel() const;
    ClipboardPreviewPopover* popover() const;
    // The running swap fade over the new content (the old content's picture), or none.
    QWidget* swapFade() const;
    // The preview shows and its frame holds the point (global top-left coordinates).
    bool containsGlobalPoint(QPoint point) const;

    struct Placement {
        QRect frame;
        // Whether it stands right of the list; none when there was no screen to place on.
        std::optional<bool> sitsRight;
    };
    // The window's frame beside the anchor within the visible area, 8 from the list and from the
    // area's edges, its top 3 above the anchor's (the shadow's depth); the side with room wins,
    // the left when neither has. Clamped into the area, the right and top limits winning when
    // the area is too small. Without an area, at the origin.
    // Never over the anchor: where that frame would cover it, the window stands 8 above or below
    // it, whichever has more room, when it fits there whole; else beside it on the roomier side,
    // narrowed to the room (a frame narrower than the size) when that leaves a pane at least
    // narrowestWidth wide; else none.
    static std::optional<Placement> place(const QRect& anchor, QSize size, int contentHeight, std::optional<QRect> visibleArea);
    // The available area of the screen holding the anchor's centre, else of the primary screen,
    // else of the first; none without screens.
    static std::optional<QRect> visibleAreaFor(const QRect& anchor);

private:
    void createPanel();
    // Sizes the content for the anchor's screen (narrowed where it must be) and answers where the
    // window goes; none when there is no room for it beside the list.
    std::optional<Placement> layOut(const QRect& anchor);
    void startSwapFade();
    // Ends any running motion with the panel at the frame and opacity.
    void settle(const QRect& frame, qreal opacity);
    // The pixels arrived, or failed: a failure shows the line in a pane sized for it.
    void takeImage(const QImage& image);

    ImageSource m_images;
    QPointer<ChromePanel> m_panel;
    QPointer<ClipboardPreviewPopover> m_popover;
    QPointer<QWidget> m_swapFade;
    bool m_isShowing = false;
    bool m_sitsRight = true;
    QRect m_anchor;
    QRect m_target;
    quint64 m_hideGeneration = 0;
    quint64 m_showGeneration = 0;
};

} // namespace tolvane
