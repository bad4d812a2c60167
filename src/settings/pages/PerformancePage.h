#pragma once

#include "settings/MachineSnapshot.h"

#include <QTimer>
#include <QWidget>
#include <array>

namespace tolvane {

class Clock;
class InkSegmentMeter;
class InkSecondaryButton;
class InkText;
class InkTile;

// The Performance page: three tiles (app memory, this computer, model on disk), the overview
// card and "Refresh". While shown it refreshes every 2 s, the first time at once.
class PerformancePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int refreshIntervalMs = 2000;

    // The clock is the page's for as long as it lives.
    PerformancePage(MachineSources sources, const Clock& clock, QWidget* parent = nullptr);

    const MachineSnapshot& snapshot() const { return m_model.snapshot(); }
    void refresh(bool force);

    const QTimer& refreshTimer() const { return m_timer; }
    InkTile* tile(int index) const { return m_tiles.at(index); }
    InkSegmentMeter* meter(int index) const { return m_meters.at(index); }
    InkText* valueText(int index) const { return m_values.at(index); }
    InkText* captionText(int index) const { return m_captions.at(index); }
    InkText* sentenceText() const { return m_sentence; }
    InkSecondaryButton* refreshButton() const { return m_refresh; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void present();
    MachineSnapshotModel m_model;
    QTimer m_timer;
    std::array<InkTile*, 3> m_tiles {};
    std::array<InkSegmentMeter*, 3> m_meters {};
    std::array<InkText*, 3> m_values {};
    std::array<InkText*, 3> m_captions {};
    InkText* m_sentence = nullptr;
    InkSecondaryButton* m_refresh = nullptr;
};

} // namespace tolvane
