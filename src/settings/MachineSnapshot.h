#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace tolvane {

class Clock;

// What the Performance page shows: the app's memory, the machine's size, the models on disk.
struct MachineSnapshot {
    std::uint64_t appBytes = 0; // 0 when it cannot be read
    std::uint64_t modelBytes = 0;
    bool modelReady = false;
    std::uint64_t physicalBytes = 0;
    int processorCount = 0;

    bool operator==(const MachineSnapshot&) const = default;

    // The app's share of the machine's memory, and the models' share: capped at 1, 0 without
    // a physical memory figure.
    double memoryShare() const;
    double modelShare() const;
    // The memory share in whole percent, halves rounded up.
    int memoryPercent() const;
    // The sentence under the tiles.
    QString memorySentence() const;
};

// Bytes as whole megabytes (MiB), with one decimal below 10: "5.0 MB", "10 MB", "8192 MB".
QString formatMegabytes(std::uint64_t bytes);

// Bytes of the regular files under a folder. Dot-names are skipped and not entered, links are
// not followed, items that cannot be read are passed over; a missing folder measures 0.
std::uint64_t folderSize(const QString& path);

// The resident and swapped-out memory of a /proc/<pid>/status text; nullopt when neither
// line is there.
std::optional<std::uint64_t> processBytesFromStatus(const QByteArray& status);

// Where the figures come from; the defaults read this process and this machine.
struct MachineSources {
    std::function<std::uint64_t()> appBytes;
    std::function<std::uint64_t()> physicalBytes;
    std::function<int()> processorCount;
    std::function<bool()> modelReady;
    QString whisperModelsFolder;
    QString parakeetModelsFolder; // empty when no such engine is installed

    // This process, this machine; the model flag and folders are the caller's.
    static MachineSources system(std::function<bool()> modelReady, QString whisperModelsFolder,
        QString parakeetModelsFolder);
};

// The page's figures: measured at once on creation (the Whisper folder alone), then on every
// refresh. The model folders are walked again only when forced or 30 s after the last walk.
class MachineSnapshotModel {
public:
    static constexpr double modelWalkInterval = 30;

    MachineSnapshotModel(MachineSources sources, const Clock& clock);

    const MachineSnapshot& snapshot() const { return m_snapshot; }
    // Returns whether the snapshot changed.
    bool refresh(bool force);

private:
    std::uint64_t measureModelBytes() const;
    MachineSources m_sources;
    const Clock& m_clock;
    MachineSnapshot m_snapshot;
    std::uint64_t m_modelBytes = 0;
    std::optional<double> m_modelBytesAt; // monotonic seconds; none yet
};

} // namespace tolvane
