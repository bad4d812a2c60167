#pragma once

#include "session/views/WaveformDisplay.h"

#include <QColor>
#include <QObject>
#include <QRectF>
#include <vector>

class QPainter;

namespace tolvane {

// The session's waveform: the levels it publishes, and a signal only when they change
// noticeably, so a quiet or steady signal repaints nothing.
class LiveWaveform final : public QObject, public WaveformDisplay {
    Q_OBJECT
public:
    explicit LiveWaveform(QObject* parent = nullptr);

    const std::vector<double>& levels() const override { return m_levels; }
    // Publishes when the count differs or one level moved by more than 0.002.
    void update(const std::vector<double>& levels) override;
    // Levels published so far (not counting the resting ones it starts with).
    int publishCount() const { return m_publishes; }

Q_SIGNALS:
    void levelsChanged();

private:
    std::vector<double> m_levels = restingLevels();
    int m_publishes = 0;
};

// The waveform's one paint routine, for the island and its still demo: one bar per level,
// centred in the rectangle, at least 2.5 tall and at most its height. An empty list draws one
// bar for 0.1; a non-finite level draws as 0; nothing is drawn in a rectangle not over 1 each way.
namespace WaveformBars {
struct Geometry {
    double gap = 0;
    double barWidth = 0;
    double x0 = 0; // of the first bar, from the rectangle's left
};
Geometry geometry(int count, double width);
// The rectangle of the bar for a level at an index, in the rectangle's coordinates.
QRectF barRect(const Geometry& g, int index, double level, double height);
void paint(QPainter& painter, const QRectF& rect, const std::vector<double>& levels, const QColor& ink);
} // namespace WaveformBars

} // namespace tolvane
