/*
 * Measures this process's memory, the computer's memory and the size of the model folders on disk,
 * and words the result for display. MachineSources::system supplies the readings as callbacks,
 * which MachineSnapshotModel calls once on creation and again on each refresh. Walking the folders
 * is the slow part, so refresh keeps that total and repeats the walk only when forced, on the
 * first call, or once modelWalkInterval has passed. A callback left empty counts as 0 or false.
 */
#include "settings/MachineSnapshot.h"

#include "platform/Clock.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace tolvane {

namespace {

// A whole of 0 means the size is not known and gives 0 rather than a division by zero. The cap
// matters for models larger than memory: 20 GB against 16 GB gives 1.0, not 1.25.
double cappedShare(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return 0;
    return std::min(double(part) / double(whole), 1.0);
}

} // namespace

double MachineSnapshot::memoryShare() const { return cappedShare(appBytes, physicalBytes); }

double MachineSnapshot::modelShare() const { return cappedShare(modelBytes, physicalBytes); }

int MachineSnapshot::memoryPercent() const { return int(std::lround(memoryShare() * 100)); }

QString MachineSnapshot::memorySentence() const
{
    const QString lead = QStringLiteral("tolvane is using about %1% of the memory in this computer").arg(memoryPercent());
    return modelReady ? lead + QStringLiteral(", with the model loaded.")
                      : lead + QStringLiteral(". The model is not loaded yet.");
}

// A megabyte is 1048576 bytes here, so 1572864 bytes read "1.5 MB". The format is picked before
// rounding, so 9.96 reads "10.0 MB".
QString formatMegabytes(std::uint64_t bytes)
{
    const double megabytes = double(bytes) / 1048576.0;
    return megabytes < 10 ? QString::asprintf("%.1f MB", megabytes) : QString::asprintf("%.0f MB", megabytes);
}

// Adds up the regular files at every depth, leaving out hidden entries and links. A folder that is
// missing or cannot be opened counts as 0, and a file whose size cannot be read is left out of the
// total.
std::uint64_t folderSize(const QString& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(fs::path(path.toStdString()), fs::directory_options::skip_permission_denied,
        error);
    if (error)
        return 0;
    std::uint64_t total = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            // An entry that cannot be read: give up on this level rather than loop on it.
            error.clear();
            if (it == end)
                break;
            continue;
        }
        const fs::directory_entry& entry = *it;
        if (entry.path().filename().string().starts_with('.')) {
            // Skipping the entry alone would not be enough: the walk would still descend into a
            // hidden folder and count its files.
            it.disable_recursion_pending();
            continue;
        }
        std::error_code itemError;
        // symlink_status: a link counts as a link, never as what it points to.
        if (!fs::is_regular_file(entry.symlink_status(itemError)) || itemError)
            continue;
        const std::uintmax_t size = entry.file_size(itemError);
        if (!itemError)
            total += size;
    }
    return total;
}

// Resident and swapped memory are added together: 2048 kB and 512 kB give 2560 * 1024 = 2621440
// bytes. The answer is none only when neither line holds a readable number, so one of them alone
// is enough.
std::optional<std::uint64_t> processBytesFromStatus(const QByteArray& status)
{
    std::optional<std::uint64_t> total;
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("VmRSS:") && !line.startsWith("VmSwap:"))
            continue;
        // Collapses tabs and runs of spaces into single spaces, which puts the number in field 1.
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const qulonglong kilobytes = fields.size() >= 2 ? fields[1].toULongLong(&ok) : 0;
        if (!ok)
            continue;
        total = total.value_or(0) + std::uint64_t(kilobytes) * 1024;
    }
    return total;
}

MachineSources MachineSources::system(std::function<bool()> modelReady, QString whisperModelsFolder,
    QString parakeetModelsFolder)
{
    MachineSources sources;
    sources.appBytes = [] {
        QFile file(QStringLiteral("/proc/self/status"));
        if (!file.open(QIODevice::ReadOnly))
            return std::uint64_t(0);
        return processBytesFromStatus(file.readAll()).value_or(0);
    };
    sources.physicalBytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // sysconf gives -1 on failure. Both values are checked before the casts, which would turn
        // -1 into a huge unsigned number.
        return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : std::uint64_t(0);
    };
    // Counts the configured processors, including those that are offline; a failed call's -1
    // becomes 0.
    sources.processorCount = [] { return int(std::max(sysconf(_SC_NPROCESSORS_CONF), 0L)); };
    sources.modelReady = std::move(modelReady);
    sources.whisperModelsFolder = std::move(whisperModelsFolder);
    sources.parakeetModelsFolder = std::move(parakeetModelsFolder);
    return sources;
}

MachineSnapshotModel::MachineSnapshotModel(MachineSources sources, const Clock& clock)
    : m_sources(std::move(sources)), m_clock(clock)
{
    m_snapshot.modelReady = m_sources.modelReady && m_sources.modelReady();
    m_snapshot.appBytes = m_sources.appBytes ? m_sources.appBytes() : 0;
    m_snapshot.physicalBytes = m_sources.physicalBytes ? m_sources.physicalBytes() : 0;
    m_snapshot.processorCount = m_sources.processorCount ? m_sources.processorCount() : 0;
    // Only the Whisper folder on creation; the first refresh walks both.
    m_snapshot.modelBytes = m_sources.whisperModelsFolder.isEmpty() ? 0 : folderSize(m_sources.whisperModelsFolder);
}

std::uint64_t MachineSnapshotModel::measureModelBytes() const
{
    std::uint64_t total = 0;
    for (const QString& folder : { m_sources.whisperModelsFolder, m_sources.parakeetModelsFolder })
        if (!folder.isEmpty())
            total += folderSize(folder);
    return total;
}

// Takes a complete new snapshot and returns whether it differs from the previous one, so a caller
// can skip redrawing when nothing changed.
bool MachineSnapshotModel::refresh(bool force)
{
    MachineSnapshot next;
    next.modelReady = m_sources.modelReady && m_sources.modelReady();
    const double now = m_clock.monotonicSeconds();
    if (force || !m_modelBytesAt || now - *m_modelBytesAt > modelWalkInterval) {
        m_modelBytes = measureModelBytes();
        // The time was read before the walk, so the walk's own duration counts towards the
        // interval.
        m_modelBytesAt = now;
    }
    next.appBytes = m_sources.appBytes ? m_sources.appBytes() : 0;
    next.physicalBytes = m_sources.physicalBytes ? m_sources.physicalBytes() : 0;
    next.processorCount = m_sources.processorCount ? m_sources.processorCount() : 0;
    next.modelBytes = m_modelBytes;
    // Compared before m_snapshot is overwritten; after the assignment the two would be the same.
    const bool changed = !(next == m_snapshot);
    m_snapshot = next;
    return changed;
}

} // namespace tolvane
