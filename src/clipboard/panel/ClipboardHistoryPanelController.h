#pragma once

#include "clipboard/HistoryPanel.h"
#include "clipboard/ClipboardItem.h"
#include "clipboard/panel/ClipboardPreviewOwner.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace tolvane {

class AppSettings;
class ChromePanel;
class ClipboardHistoryStore;
class ClipboardHistoryView;
class ClipboardPreviewPanelController;
class HistoryListState;
class HotKeyRegistry;
class PointerWatch;
class Workspace;

// Opens and closes the floating clipboard-history panel: one chrome panel, made on first use and
// kept, that never takes the X focus. While open it holds the keyboard (so the application that
// had the focus keeps it for the paste) and decides each key itself: global hot keys first, then
// the panel's commands, and everything else goes to the search field. A click outside, or
// another application coming to the front, closes it, unless a screenshot tool is in use.
// Delayed work carries the generation of its opening or closing and does nothing once it moved
// on. GUI thread only.
class ClipboardHistoryPanelController final : public QObject, public HistoryPanel {
    Q_OBJECT
public:
    struct Dependencies {
        ClipboardHistoryStore* store = nullptr;
        AppSettings* settings = nullptr;
        std::shared_ptr<HotKeyRegistry> hotKeys;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<PointerWatch> pointerWatch;
        // Puts the item on the pasteboard (and pastes it); answers whether it was written.
        std::function<bool(const ClipboardItem&, bool paste)> pick;
        std::function<void()> openPreferences;
        std::function<void()> quit;
        // Reads the pasteboard once before the list is shown, when the watcher runs.
        std::function<void()> refreshHistory;
        // Whether a screenshot tool is in use, and whether one has a window at a point.
        std::function<bool()> screenshotUIActive;
        std::function<bool(QPointF)> screenshotUIWindowAt;
        // The hover preview beside the list; none shows without it.
        ClipboardPreviewPanelController* preview = nullptr;
        // The tray icon's frame in global coordinates, for "near the tray"; empty (or unset)
        // without a tray, or with one that does not tell its place.
        std::function<QRect()> trayIconFrame;
    };

    static constexpr double restingAlpha = 0.95;
    // The painted opacity at rest: without a compositor nothing shows through a translucent
    // window, so it would only darken the panel.
    static double restingOpacity();
    static constexpr int grabRetryMs = 50;
    static constexpr int grabTries = 20; // 1 s
    static constexpr int resignDelayMs = 50;
    static constexpr int screenshotWatchMs = 250;

    explicit ClipboardHistoryPanelController(Dependencies dependencies, QObject* parent = nullptr);
    ~ClipboardHistoryPanelController() override;

    // HistoryPanel
    void show() override;
    void hide(bool animated) override;
    bool isVisible() const override;
    bool isClosing() const override { return m_isClosing; }
    void hideForPaste() override;

    ChromePanel* panel() const { return m_panel; }
    ClipboardHistoryView* view() const { return m_view; }
    HistoryListState* listState() const { return m_state; }
    std::uint64_t showGeneration() const { return m_showGeneration; }
    std::uint64_t hideGeneration() const { return m_hideGeneration; }
    QRect restingFrame() const { return m_restingFrame; }
    // The panel holds the keyboard now.
    bool hasKeyboard() const { return m_grabbed; }
    bool screenshotWatchRunning() const { return m_screenshotWatch.isActive(); }
    std::optional<qint64> openerPID() const { return m_openerPID; }

    // A left or right press anywhere (the pointer watch's report).
    void outsideClick(QPointF at);
    // Another application came to the front, or focus left the panel: checked a moment later.
    void frontChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makePanel();
    void position();
    void focusStep(std::uint64_t generation, int attempt);
    void releaseKeyboard();
    void afterResign(std::uint64_t generation);
    bool focusMovedAway() const;
    bool pointerInside(QPointF at) const;
    void startScreenshotWatch();
    void screenshotWatchTick();
    void finishHide(std::uint64_t generation);
    bool handleKey(QKeyEvent* event, bool deliveredToPanel);
    void onPick(const ClipboardItem& item, bool paste);

    Dependencies m_deps;
    QPointer<ChromePanel> m_panel;
    ClipboardHistoryView* m_view = nullptr;
    HistoryListState* m_state = nullptr;
    std::uint64_t m_showGeneration = 0;
    std::uint64_t m_hideGeneration = 0;
    bool m_isClosing = false;
    QRect m_restingFrame;
    std::optional<qint64> m_openerPID;
    bool m_grabbed = false;
    bool m_grabFailureLogged = false;
    bool m_watchingPointer = false;
    bool m_filtering = false;
    bool m_forwarding = false; // handing a key on to the search field
    QTimer m_resignTimer;
    std::uint64_t m_resignGeneration = 0;
    QTimer m_screenshotWatch;
    ClipboardPreviewOwner<ClipboardItem> m_previewOwner;
    quint64 m_previewSession = 0;
    QMetaObject::Connection m_frontConnection;
    QMetaObject::Connection m_pointerConnection;
};

} // namespace tolvane
