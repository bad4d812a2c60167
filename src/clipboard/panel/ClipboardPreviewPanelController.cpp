/*
 * Runs the floating preview window beside the history list: it picks the frame, moves the window
 * in and out and feeds it pictures. A show hands the item to the popover first, because the frame
 * depends on the height the popover then reports, and asks for the pixels last; their answer may
 * lay the window out again. Whether the preview counts as showing is kept apart from whether its
 * window is visible, and the two differ during a slide-out. One counter retires the ends of old
 * slide-outs and another the answers of old picture loads.
 */
#include "clipboard/panel/ClipboardPreviewPanelController.h"

#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/panel/ClipboardPreviewPopover.h"
#include "design/DesignTokens.h"
#include "design/PanelMotion.h"
#include "overlay/ChromePanel.h"
#include "platform/Displays.h"

#include <QGuiApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>
#include <cmath>

namespace tolvane {

namespace {

// The old content's picture, fading out over the new content.
class SwapFade : public QWidget {
public:
    SwapFade(const QPixmap& picture, QWidget* parent) : QWidget(parent), m_picture(picture)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        // The size is in logical pixels, so a 600 × 400 grab at a ratio of 2 covers 300 × 200. It
        // keeps that size when the popover beneath is resized for the new content.
        setGeometry(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()));
    }
    void setOpacity(qreal opacity)
    {
        m_opacity = opacity;
        update();
    }
    qreal opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(QPointF(0, 0), m_picture);
    }

private:
    QPixmap m_picture;
    qreal m_opacity = 1;
};

} // namespace

// The returned functions hold the store by reference, so it must outlive them and the controller
// that keeps them.
ClipboardPreviewPanelController::ImageSource ClipboardPreviewPanelController::storeImages(ClipboardHistoryStore& store)
{
    ImageSource source;
    source.headerSize = [&store](const ClipboardItem& item) -> std::optional<QSizeF> {
        const QString path = store.imagePath(item);
        if (path.isEmpty())
            return std::nullopt;
        QImageReader reader(path);
        reader.setAutoTransform(true);
        // This is the stored size, before any turn. The Rotate90 bit tested below is also set for
        // 270 degrees and for the mirrored quarter turns, so a 4000 × 3000 file with any of these
        // is answered as 3000 × 4000.
        QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            return std::nullopt;
        // The store decodes upright, so a quarter turn swaps the sides.
        if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            size.transpose();
        return QSizeF(size);
    };
    source.load = [&store](const ClipboardItem& item, QSize pixels) { return store.loadImage(item, pixels); };
    return source;
}

ClipboardPreviewPanelController& ClipboardPreviewPanelController::shared()
{
    // Only the pointer is static, so no destructor runs at exit, when the application object that
    // widgets need may already be gone.
    static auto* controller = new ClipboardPreviewPanelController(storeImages(ClipboardHistoryStore::shared()));
    return *controller;
}

ClipboardPreviewPanelController::ClipboardPreviewPanelController(ImageSource images, QObject* parent)
    : QObject(parent)
    , m_images(std::move(images))
{
}

ClipboardPreviewPanelController::~ClipboardPreviewPanelController()
{
    // The panel is made without a parent, so it is deleted here. The QPointer gives null if it was
    // never made or is already gone, and deleting null does nothing.
    delete m_panel.data();
}

ChromePanel* ClipboardPreviewPanelController::panel() const { return m_panel; }
ClipboardPreviewPopover* ClipboardPreviewPanelController::popover() const { return m_popover; }
QWidget* ClipboardPreviewPanelController::swapFade() const { return m_swapFade; }

bool ClipboardPreviewPanelController::containsGlobalPoint(QPoint point) const
{
    // During a slide-out m_isShowing is already false, so a point over the leaving window no
    // longer counts.
    return m_isShowing && m_panel && m_panel->isVisible() && m_panel->frameGeometry().contains(point);
}

void ClipboardPreviewPanelController::createPanel()
{
    m_panel = new ChromePanel();
    m_panel->setObjectName(QStringLiteral("clipboard-preview"));
    m_popover = new ClipboardPreviewPopover;
    m_panel->setContent(m_popover);
    // Without a compositor the window shows the pane and its shadow, not the corners around them.
    m_panel->setMaskShape([](QSize size) {
        // With a depth of 3, a 303 × 203 window gives a 300 × 200 pane at the origin and the same
        // rectangle moved by 3 both ways; the top-right and bottom-left corners stay out.
        const int depth = int(Ink::paneDepth);
        const QRegion pane(0, 0, size.width() - depth, size.height() - depth);
        return pane.united(pane.translated(depth, depth));
    });
}

void ClipboardPreviewPanelController::show(const ClipboardItem& item, const QRect& anchor)
{
    if (ownerAllowsShow && !ownerAllowsShow()) {
        hide(false);
        return;
    }
    // Read before the panel is made or changed. Showing and visible means a swap in place, visible
    // but not showing means a slide-out to turn back, and not visible means a fresh entrance.
    const bool present = m_panel && m_panel->isVisible();
    const bool swap = m_isShowing && present;
    const bool resume = !m_isShowing && present;

    // The fade has to grab the old content before setItem replaces it.
    if (!m_panel)
        createPanel();
    else if (swap)
        startSwapFade();

    // The same condition as the popover's showsImageSection. Without a size the popover shows its
    // missing-file line and no load is started.
    const bool wantsImage = item.kind != ClipboardPayloadKind::fileURL && item.imageFileName;
    const std::optional<QSizeF> imageSize = wantsImage && m_images.headerSize ? m_images.headerSize(item) : std::nullopt;
    m_popover->setItem(item, imageSize);
    const std::optional<Placement> placement = layOut(anchor);
    if (!placement) {
        // No room beside the list on this screen: a preview would hide it.
        hide(false);
        return;
    }
    // Kept for takeImage, which may lay out again later with no anchor of its own.
    m_anchor = anchor;
    m_target = placement->frame;
    m_isShowing = true;
    // Retires the finish callback of an earlier slide-out, even if a further hide has cleared
    // m_isShowing by the time it runs.
    ++m_hideGeneration;

    if (swap) {
        settle(placement->frame, shownOpacity);
        logAnimSample(QStringLiteral("preview-swap"), m_panel);
    } else {
        m_panel->show();
        m_panel->raise();
        if (resume) {
            panelSlideIn(m_panel, true, placement->frame, shownOpacity, 0, 0, slideSeconds);
        } else {
            // The offset points toward the list: negative, so leftward, when the preview stands
            // right of it.
            const qreal dx = m_sitsRight ? -PanelMotion::previewOffset : PanelMotion::previewOffset;
            panelSlideIn(m_panel, false, placement->frame, shownOpacity, dx, 0, slideSeconds);
        }
        startAnimSampler(QStringLiteral("preview-open"), m_panel);
    }

    // The pixels come later; a picture already decoded (or failed) shows in the first frame. Asked
    // once the panel is on its way: an answer that comes at once resizes the motion under way.
    const quint64 showGeneration = ++m_showGeneration;
    // The counter moved even if this item has no picture, so a slow load for the previous item
    // cannot land in this one.
    if (imageSize && m_images.load) {
        // Decoded at the size shown: a picture of tens of megapixels is never decoded whole.
        QScreen* screen = screenContainingPoint(QRectF(anchor).center());
        const qreal ratio = screen ? screen->devicePixelRatio() : qApp->devicePixelRatio();
        // A picture shown at 200 × 150 on a screen of ratio 1.5 is asked for at 300 × 225 pixels.
        const QSizeF box = m_popover->imageRect().size() * std::max<qreal>(ratio, 1);
        QFuture<QImage> pixels = m_images.load(item, QSize(int(std::ceil(box.width())), int(std::ceil(box.height()))));
        if (pixels.isFinished()) {
            takeImage(pixels.result());
        } else {
            QPointer<ClipboardPreviewPanelController> self(this);
            // With this as its context the continuation runs on this object's thread, where
            // widgets may be touched.
            pixels.then(this, [self, showGeneration](const QImage& image) {
                if (self && self->m_showGeneration == showGeneration && self->m_popover)
                    self->takeImage(image);
            });
        }
    }
}

std::optional<ClipboardPreviewPanelController::Placement> ClipboardPreviewPanelController::layOut(const QRect& anchor)
{
    const auto windowSize = [](qreal width, qreal height) {
        return QSize(int(std::ceil(width + Ink::paneDepth)), int(std::ceil(height + Ink::paneDepth)));
    };
    const std::optional<QRect> area = visibleAreaFor(anchor);
    m_popover->setPaneWidth(ClipboardPreviewPopover::contentWidth);
    qreal height = m_popover->clampedHeight();
    QSize size = windowSize(ClipboardPreviewPopover::contentWidth, height);
    // The full width is tried first. A frame that comes back narrower than asked is place's sign
    // that only a strip beside the list is left.
    std::optional<Placement> placement = place(anchor, size, int(height), area);
    if (placement && placement->frame.width() < size.width()) {
        // Narrowed to the room beside the list: the content wraps again, no taller than the area.
        const qreal width = placement->frame.width() - Ink::paneDepth;
        m_popover->setPaneWidth(width);
        height = m_popover->clampedHeight();
        // place cuts only the width, so the height of the rewrapped text is held to the area here.
        // In an area 600 high, with a depth of 3, the pane gets at most 600 - 16 - 3 = 581.
        if (area)
            height = std::max(ClipboardPreviewPopover::minimumHeight,
                std::min(height, qreal(area->height() - 2 * screenMargin) - Ink::paneDepth));
        size = windowSize(width, height);
        placement = place(anchor, size, int(height), area);
    }
    m_popover->setContentHeight(height);
    // Without a screen there is no side, and the last known one goes on setting the slide's
    // direction.
    if (placement && placement->sitsRight)
        m_sitsRight = *placement->sitsRight;
    return placement;
}

void ClipboardPreviewPanelController::takeImage(const QImage& image)
{
    // The picture is taken even during a slide-out, while the window can still be seen, but then
    // the frame is left alone.
    m_popover->setImage(image);
    if (!m_isShowing || !m_panel)
        return;
    // The box was sized from the header for a picture that then could not be decoded.
    const std::optional<Placement> placement = layOut(m_anchor);
    if (!placement) {
        hide(false);
        return;
    }
    const QRect frame = placement->frame;
    // Compared with the target and not with the window's geometry, which is off the target during
    // a slide. A decoded picture keeps the box from its header, so as a rule only a failure
    // changes the frame.
    if (frame == m_target)
        return;
    m_target = frame;
    if (!runningPanelMotion(m_panel)) {
        m_panel->setGeometry(frame);
        return;
    }
    // The window takes the pane's new size at once, so no part of it is left unpainted; the
    // motion goes on to where the pane now stands.
    m_panel->resize(frame.size());
    panelSlideIn(m_panel, true, frame, shownOpacity, 0, 0, slideSeconds);
}

void ClipboardPreviewPanelController::hide(bool animated)
{
    if (!m_panel)
        return;
    const bool wasShowing = m_isShowing;
    // Cleared before the visibility test, so the state is right even if the window was hidden by
    // other means.
    m_isShowing = false;
    if (!m_panel->isVisible())
        return;
    if (!animated) {
        // The new generation silences a pending slide-out's end, and settling restores the shown
        // opacity, so the next show finds no leftover motion.
        ++m_hideGeneration;
        settle(m_panel->geometry(), shownOpacity);
        m_panel->hide();
        return;
    }
    // A slide-out already runs, or the panel is visible for another reason.
    if (!wasShowing)
        return;
    const quint64 generation = ++m_hideGeneration;
    QPointer<ClipboardPreviewPanelController> self(this);
    const qreal dx = m_sitsRight ? -PanelMotion::previewOffset : PanelMotion::previewOffset;
    panelSlideOut(
        m_panel,
        [self, generation] {
            if (!self || self->m_hideGeneration != generation || self->m_isShowing || !self->m_panel)
                return;
            self->m_panel->hide();
        },
        dx, 0, slideOutSeconds);
    startAnimSampler(QStringLiteral("preview-close"), m_panel);
}

void ClipboardPreviewPanelController::settle(const QRect& frame, qreal opacity)
{
    // A motion of no duration replaces the running one and lands where this one does.
    if (runningPanelMotion(m_panel))
        panelSlideIn(m_panel, true, frame, opacity, 0, 0, 0);
    // Set outright as well, since nothing above has placed the panel when no motion was running.
    m_panel->setGeometry(frame);
    m_panel->setPaintedOpacity(opacity);
}

void ClipboardPreviewPanelController::startSwapFade()
{
    if (!m_popover)
        return;
    // Grabbed before the earlier fade is deleted: the grab includes child widgets, so a fade still
    // half way is carried into the new picture and quick swaps do not jump.
    const QPixmap old = m_popover->grab();
    delete m_swapFade.data();
    auto* fade = new SwapFade(old, m_popover);
    fade->show();
    fade->raise();
    m_swapFade = fade;
    // The animation is a child of the fade, so deleting the fade at the next swap ends it too.
    auto* animation = new QVariantAnimation(fade);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(swapFadeMs);
    animation->setEasingCurve(panelCurveIn());
    connect(animation, &QVariantAnimation::valueChanged, fade, [fade](const QVariant& value) { fade->setOpacity(value.toDouble()); });
    connect(animation, &QAbstractAnimation::finished, fade, &QObject::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::optional<ClipboardPreviewPanelController::Placement> ClipboardPreviewPanelController::place(
    const QRect& anchor, QSize size, int contentHeight, std::optional<QRect> visibleArea)
{
    const qreal w = size.width(), h = size.height();
    if (!visibleArea)
        return Placement { QRect(QPoint(0, 0), size), std::nullopt };
    // QRectF's right edge is left plus width, without QRect's off-by-one: a list at 100, 450 wide,
    // ends at 550 and the preview beside it starts at 558.
    const QRectF a(anchor), v(*visibleArea);
    const auto placed = [&](qreal x, qreal y, qreal width) {
        return Placement { QRect(int(std::lround(x)), int(std::lround(y)), int(width), size.height()), x >= a.center().x() };
    };
    const qreal left = v.left() + screenMargin, right = v.right() - screenMargin;
    const qreal top = v.top() + screenMargin, bottom = v.bottom() - screenMargin;
    // The side facing the area's centre is tried first. The test of the right edge comes last, so
    // its move to the left is what stands when both sides fail.
    qreal x = v.center().x() > a.center().x() ? a.right() + listGap : a.left() - listGap - w;
    if (x < left)
        x = a.right() + listGap;
    if (x + w > right)
        x = a.left() - listGap - w;
    // The pane's top stands the shadow's depth above the list's top.
    const qreal besideY = a.top() - (h - contentHeight);
    const qreal y = std::max(top, std::min(bottom - h, besideY));
    x = std::min(right - w, std::max(left, x));
    // The clamping may have pushed the frame back over the list, so it is tested before it is
    // taken.
    if (const Placement beside = placed(x, y, w); !beside.frame.intersects(anchor))
        return beside;

    // Neither side has room: clamped into the area it would hide the list's search field and rows.
    if (w <= right - left) {
        // A list from 300 to 780 in an area from 0 to 1080 leaves 284 above and 284 below, so a
        // window up to 284 high fits, and the tie goes below.
        const qreal roomAbove = a.top() - listGap - top, roomBelow = bottom - (a.bottom() + listGap);
        if (h <= std::max(roomAbove, roomBelow)) {
            const qreal alongX = std::min(right - w, std::max(left, a.left()));
            return placed(alongX, roomBelow >= roomAbove ? a.bottom() + listGap : a.top() - listGap - h, w);
        }
    }
    // In an area 800 wide, a list from 200 to 650 leaves 184 on its left and 134 on its right, so
    // a window 300 wide is cut to 184 and starts at 8.
    const qreal roomLeft = a.left() - listGap - left, roomRight = right - (a.right() + listGap);
    const qreal width = std::floor(std::min(w, std::max(roomLeft, roomRight)));
    if (width - Ink::paneDepth < ClipboardPreviewPopover::narrowestWidth)
        return std::nullopt;
    return placed(roomRight >= roomLeft ? a.right() + listGap : a.left() - listGap - width, y, width);
}

std::optional<QRect> ClipboardPreviewPanelController::visibleAreaFor(const QRect& anchor)
{
    QScreen* screen = screenContainingPoint(QRectF(anchor).center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

} // namespace tolvane
