#pragma once

#include "overlay/ChromePanel.h"
#include "session/views/ChromeHost.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>

class QWidget;

namespace tolvane {

// The island and markup toolbar panels of the session: made on first need and kept, placed on
// the screen under the pointer (island at the top centre, toolbar at the bottom centre), faded
// by their painted opacity. Every island fade takes a generation number (fadeToken), every
// toolbar fade its own (toolbarFadeToken); a completion acts only while its number is current,
// so a later fade voids every earlier one.
class PanelChromeHost final : public QObject, public ChromeHost {
    Q_OBJECT
public:
    // The views the panels hold, made when the panels are (the session's island and toolbar),
    // and the island's size from the session's layout: none while the island presents nothing.
    struct Views {
        std::function<QWidget*()> island;
        std::function<QWidget*()> toolbar;
        std::function<std::optional<QSizeF>()> islandSize;
    };

    explicit PanelChromeHost(QObject* parent = nullptr);
    ~PanelChromeHost() override;

    // Without views the host shows nothing.
    void attach(Views views);

    void ensurePanels() override;
    bool hasToolbarPanel() const override { return m_toolbar != nullptr; }
    void armIslandFadeIn() override;
    void showIsland(bool animated, QSizeF size) override;
    void dismissIsland(bool animated, bool hideToolbarFirst, std::function<void()> continuation) override;
    void placeIsland(bool animated, QSizeF size) override;
    void reposition() override;
    void hideToolbarNow() override;
    void setToolbarAlpha(double alpha) override;
    QList<QRectF> visibleChromeFrames() const override;
    QList<quint32> visibleChromeWindowIDs() const override;
    QSizeF islandLayoutSize(IslandStyle style, int captureCount, const IslandSlots& shown) const override;
    double monospacedTextWidth(const QString& text, double pointSize) const override;
    bool reduceMotion() const override;

    // Puts the shown panels back on top (after another window of ours was mapped over them).
    void raise();

    ChromePanel* islandPanel() const { return m_island; }
    ChromePanel* toolbarPanel() const { return m_toolbar; }
    int fadeToken() const { return m_fadeToken; }
    int toolbarFadeToken() const { return m_toolbarFadeToken; }
    double toolbarTarget() const { return m_toolbarTarget; }
    bool islandDismissing() const { return m_islandDismissing; }

    // Where the panels go on a screen's available area (top-left, logical pixels).
    static QRect islandFrame(const QRectF& available, QSizeF panelSize);
    static QRect toolbarFrame(const QRectF& available, QSizeF size);

private:
    void orderFront(ChromePanel* panel);
    void orderOut(ChromePanel* panel);
    void placeToolbar();
    std::optional<QRectF> availableUnderMouse() const;
    // The island's size from the session's layout (its present size without a session); none
    // while it presents nothing.
    std::optional<QSizeF> islandLayoutSizeNow() const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void placeIslandAfterScreenChange();

    Views m_views;
    QPointer<ChromePanel> m_island;
    QPointer<ChromePanel> m_toolbar;
    int m_fadeToken = 0;
    bool m_islandDismissing = false;
    bool m_islandScreenChanged = false; // and the island not placed again since
    int m_toolbarFadeToken = 0;
    double m_toolbarTarget = 0;
};

} // namespace tolvane
