#pragma once

#include <algorithm>
#include <vector>

namespace tolvane {

// The 64 levels the island draws.
class WaveformDisplay {
public:
    static constexpr int count = 64;

    virtual ~WaveformDisplay() = default;
    virtual const std::vector<double>& levels() const = 0;
    // Publishes the levels when their count differs or one moved by more than 0.002.
    virtual void update(const std::vector<double>& levels) = 0;

    // 0.08 + 0.05 × max(0, 1 − 2 × |i / 63 − 0.5|): the waveform at rest.
    static std::vector<double> restingLevels()
    {
        std::vector<double> levels(count);
        for (int i = 0; i < count; ++i) {
            const double x = double(i) / double(count - 1) - 0.5;
            levels[size_t(i)] = 0.08 + 0.05 * std::max(0.0, 1.0 - 2.0 * (x < 0 ? -x : x));
        }
        return levels;
    }
};

} // namespace tolvane
