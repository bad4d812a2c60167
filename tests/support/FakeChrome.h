/*
 * Test doubles for the island and toolbar panels, the island's slot animation, the overlay and the
 * waveform. They draw nothing: calls change plain fields that a test reads back, and all but the
 * waveform also write to a CallLog, so doubles given the same log yield one sequence. No time
 * passes by itself. An animated dismissal stays pending until runFades(), and an animated slot
 * change until finishAnimation().
 */
#pragma once

#include "session/views/ChromeHost.h"
#include "session/views/IslandChromeMotion.h"
#include "session/views/OverlayController.h"
#include "session/views/WaveformDisplay.h"

#include <QSizeF>
#include <QStringList>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tolvane::test {

// One log the chrome doubles write their calls into, so a test can assert their exact order.
using CallLog = std::shared_ptr<QStringList>;

inline QString slotsText(const IslandSlots& s)
{
    return QStringLiteral("%1/%2/%3/%4/%5").arg(s.label).arg(s.dot).arg(s.clock).arg(s.chip).arg(s.percent);
}

// Island and toolbar panels on paper. Fades follow the host's generation rule: every arm, show
// (not animated) and dismissal takes a new fadeToken, and a fade-out completes (runs its
// continuation) only while its token is still current. Fade-outs wait for runFades().
class RecordingChromeHost final : public ChromeHost {
public:
    explicit RecordingChromeHost(CallLog log) : m_log(std::move(log)) { }

    void ensurePanels() override
    {
        m_log->append(QStringLiteral("chrome.ensurePanels"));
        panelsExist = true;
    }
    bool hasToolbarPanel() const override { return panelsExist; }
    void armIslandFadeIn() override
    {
        m_log->append(QStringLiteral("chrome.armIslandFadeIn"));
        panelsExist = true;
        dismissing = false;
        // The new token outdates a queued fade-out: a dismissal that took token 1 finds 2 in
        // runFades() and returns without hiding the island or running its continuation.
        ++fadeToken;
        islandVisible = true;
        // Visible but fully transparent: the island already counts in the visible frames, yet an
        // animated dismissal now has nothing to fade and completes at once.
        islandAlpha = 0;
    }
    void showIsland(bool animated, QSizeF size) override
    {
        m_log->append(QStringLiteral("chrome.showIsland(%1)").arg(animated ? "animated" : "now"));
        panelsExist = true;
        dismissing = false;
        // An animated show keeps the token, so a fade-out queued earlier is still current when
        // runFades() runs.
        if (!animated)
            ++fadeToken;
        islandVisible = true;
        islandAlpha = 1;
        islandSize = size;
    }
    void dismissIsland(bool animated, bool hideToolbarFirst, std::function<void()> continuation) override
    {
        m_log->append(QStringLiteral("chrome.dismissIsland(%1%2)")
                          .arg(animated ? "animated" : "now", hideToolbarFirst ? ",toolbar" : ""));
        const int token = ++fadeToken;
        if (hideToolbarFirst)
            toolbarAlpha = 0;
        // Only a visible, non-transparent island is faded. Otherwise the state changes and the
        // continuation runs before this call returns.
        if (islandVisible && animated && islandAlpha > 0.01) {
            dismissing = true;
            m_pendingFades.push_back([this, token, continuation = std::move(continuation)] {
                if (token != fadeToken)
                    return;
                islandVisible = false;
                islandAlpha = 1;
                dismissing = false;
                // Runs last, so the continuation sees the island hidden and may show or dismiss it
                // again.
                if (continuation)
                    continuation();
            });
            return;
        }
        islandVisible = false;
        islandAlpha = 1;
        dismissing = false;
        if (continuation)
            continuation();
    }
    void placeIsland(bool animated, QSizeF size) override
    {
        // A refused placement leaves no log entry and keeps the old size, so a test can tell it
        // from one that was carried out.
        if (dismissing || !panelsExist)
            return;
        m_log->append(QStringLiteral("chrome.placeIsland(%1)").arg(animated ? "animated" : "now"));
        islandSize = size;
    }
    void reposition() override { m_log->append(QStringLiteral("chrome.reposition")); }
    void hideToolbarNow() override
    {
        m_log->append(QStringLiteral("chrome.hideToolbarNow"));
        toolbarAlpha = 0;
    }
    void setToolbarAlpha(double alpha) override
    {
        m_log->append(QStringLiteral("chrome.setToolbarAlpha(%1)").arg(alpha));
        toolbarAlpha = alpha;
    }
    QList<QRectF> visibleChromeFrames() const override
    {
        QList<QRectF> frames;
        if (islandVisible)
            frames << QRectF(QPointF(100, 8), islandSize);
        if (toolbarAlpha > 0)
            frames << QRectF(100, 700, 300, 40);
        return frames;
    }
    // Uses the same conditions and order as visibleChromeFrames(), so the entries of both lists
    // correspond: 901 is the island, 902 the toolbar.
    QList<quint32> visibleChromeWindowIDs() const override
    {
        QList<quint32> ids;
        if (islandVisible)
            ids << 901;
        if (toolbarAlpha > 0)
            ids << 902;
        return ids;
    }
    // A size that depends on every input, so a test sees which were used.
    QSizeF islandLayoutSize(IslandStyle style, int captureCount, const IslandSlots& shown) const override
    {
        // Style value 1, two captures, dot and chip at 1 and the rest at 0 give 100 + 10 + 2 + 20
        // + 40 = 172 wide. The label adds nothing.
        return QSizeF(100 + 10 * int(style) + captureCount + 20 * shown.dot + 30 * shown.clock + 40 * shown.chip
                + 50 * shown.percent,
            36);
    }
    double monospacedTextWidth(const QString& text, double pointSize) const override
    {
        // Each UTF-16 unit is 0.6 of the point size wide: five at 10 points give 30.
        return double(text.size()) * pointSize * 0.6;
    }
    bool reduceMotion() const override { return reduceMotionOn; }

    // Completes the fade-outs under way (each acts only when its token is still current).
    void runFades()
    {
        // The list is taken out first, because a continuation may dismiss again and append to
        // m_pendingFades during the loop. Such a new fade waits for the next runFades().
        auto fades = std::move(m_pendingFades);
        m_pendingFades.clear();
        for (auto& fade : fades)
            fade();
    }

    bool panelsExist = false;
    bool islandVisible = false;
    bool dismissing = false;
    // Back at 1 once a dismissal completes, so islandVisible, not this value, tells whether the
    // island is hidden.
    double islandAlpha = 1;
    // Also serves as the toolbar's visibility: above 0 it is reported among the visible frames and
    // windows.
    double toolbarAlpha = 0;
    QSizeF islandSize;
    int fadeToken = 0;
    bool reduceMotionOn = false;

private:
    CallLog m_log;
    std::vector<std::function<void()>> m_pendingFades;
};

// Slot targets jump at once (an animated change finishes on finishAnimation()).
class RecordingIslandMotion final : public IslandChromeMotion {
public:
    explicit RecordingIslandMotion(CallLog log) : m_log(std::move(log)) { }

    IslandPresence presence() const override { return m_presence; }
    void setPresence(IslandPresence presence) override
    {
        // Indexed by the enum's integer value, so the names must follow its order, and a new
        // presence needs a name here to keep the read inside the array.
        static const char* names[] = { "hidden", "recording", "processing" };
        m_log->append(QStringLiteral("island.presence(%1)").arg(names[int(presence)]));
        m_presence = presence;
    }
    IslandSlots shownSlots() const override { return m_slots; }
    IslandSlots targets() const override { return m_targets; }
    bool isAnimating() const override { return m_animating; }
    void setTargets(const IslandSlots& target, bool animated) override
    {
        // Both must match for the call to be dropped unlogged. During an animation the shown slots
        // still differ, so repeating the same target is logged again.
        if (target == m_targets && target == m_slots)
            return;
        m_log->append(QStringLiteral("island.setTargets(%1,%2)").arg(slotsText(target), animated ? "animated" : "now"));
        m_targets = target;
        if (animated) {
            m_animating = true;
            return;
        }
        // The shown slots and the flag are settled before onFrame, which may read them.
        m_slots = target;
        m_animating = false;
        if (onFrame)
            onFrame();
    }
    // Leaves the shown slots where they were and calls no onFrame; the target is kept but not
    // reached.
    void stop() override
    {
        m_log->append(QStringLiteral("island.stop"));
        m_animating = false;
    }
    void finishAnimation()
    {
        m_slots = m_targets;
        m_animating = false;
        if (onFrame)
            onFrame();
    }

private:
    CallLog m_log;
    IslandPresence m_presence = IslandPresence::hidden;
    IslandSlots m_slots;
    IslandSlots m_targets;
    bool m_animating = false;
};

// Tracks showing and the badge separately: a badge is stored even while the overlay is hidden, and
// hiding does not clear it.
class RecordingOverlay final : public OverlayController {
public:
    explicit RecordingOverlay(CallLog log) : m_log(std::move(log)) { }

    bool isShowing() const override { return m_showing; }
    void show() override
    {
        m_log->append(QStringLiteral("overlay.show"));
        m_showing = true;
    }
    void hide() override
    {
        m_log->append(QStringLiteral("overlay.hide"));
        m_showing = false;
    }
    void setBadge(const std::optional<ScreenshotBadge>& b, std::optional<quint32> display) override
    {
        // A badge without a display is logged with display 0.
        m_log->append(b ? QStringLiteral("overlay.setBadge(%1@%2)").arg(b->text).arg(display.value_or(0))
                        : QStringLiteral("overlay.setBadge(none)"));
        badge = b;
    }
    QList<quint32> visiblePanelWindowIDs() const override { return m_showing ? QList<quint32> { 801 } : QList<quint32> {}; }

    std::optional<ScreenshotBadge> badge;

private:
    CallLog m_log;
    bool m_showing = false;
};

// Keeps the levels last accepted and ignores changes too small to matter; it writes to no log.
class RecordingWaveform final : public WaveformDisplay {
public:
    const std::vector<double>& levels() const override { return m_levels; }
    void update(const std::vector<double>& levels) override
    {
        // Counts calls, including those that leave the levels as they were.
        ++updates;
        // A new length is accepted without comparing, which also keeps the loop below within both
        // vectors.
        if (levels.size() != m_levels.size()) {
            m_levels = levels;
            return;
        }
        for (size_t i = 0; i < levels.size(); ++i) {
            // Compared with the stored levels, not the last ones offered, so small steps add up:
            // from 0.100, 0.101 is ignored, but 0.103 then replaces the whole vector.
            if (std::abs(levels[i] - m_levels[i]) > 0.002) {
                m_levels = levels;
                return;
            }
        }
    }
    int updates = 0;

private:
    std::vector<double> m_levels = restingLevels();
};

} // namespace tolvane::test
