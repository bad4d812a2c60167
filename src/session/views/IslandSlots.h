#pragma once

namespace tolvane {

// What the island shows: nothing, the recording face, or the processing bars.
enum class IslandPresence { hidden, recording, processing };

// Visibilities 0…1 of the island's five slots.
struct IslandSlots {
    double label = 0;
    double dot = 0;
    double clock = 0;
    double chip = 0;
    double percent = 0;

    friend bool operator==(const IslandSlots&, const IslandSlots&) = default;
};

} // namespace tolvane
