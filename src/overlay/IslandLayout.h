#pragma once

#include "app/SettingsEnums.h"
#include "session/views/IslandSlots.h"

#include <QString>

namespace tolvane {

// The constants of one island style (points).
struct IslandMetrics {
    double inset; // padding inside the face, each side
    double groupGap; // between the waveform and a side group, scaled by that group's slot
    double dotSize;
    double dotSpacing; // between dot and clock, scaled by the clock slot
    double textSize; // clock, percent and chip count
    double chipIconSize;
    double controlHeight; // least height of the side groups and the chip
    double height; // of the face
    double waveWidth;
    double waveHeight;
    double minSideWidth; // room for the percent text

    static const IslandMetrics& of(IslandStyle style);
};

// Every size of the island face for a style, a capture count and the slots shown.
struct IslandLayout {
    double width = 0;
    double height = 0;
    double panelWidth = 0; // the face plus the pane shadow's room
    double panelHeight = 0;
    double leadWidth = 0; // dot and clock
    double sideWidth = 0; // chip or percent
    double waveWidth = 0;
    double waveHeight = 0;
    double leadGap = 0;
    double sideGap = 0;
    double dotSpacing = 0;
    IslandMetrics metrics {};
};

struct ChipWidth {
    double width = 0; // of the whole chip
    double content = 0; // count, spacing and symbol
};

// Width of a text in the monospaced chrome face at a point size.
double monospacedTextWidth(const QString& text, double pointSize);
// The clock's frame: the wider of "59:59" and "9:59:59", plus 2, so the island never changes
// width while the clock runs.
double islandClockTextWidth(double pointSize);
// The chip showing max(count, 1).
ChipWidth islandChipWidth(int captureCount, const IslandMetrics& metrics);
// The chip's horizontal padding for its least height.
double islandChipPadding(double controlHeight);
IslandLayout islandLayout(IslandStyle style, int captureCount, const IslandSlots& slots);

} // namespace tolvane
