/*
 * Works out what each built-in model row shows and carries out its taps. Flags, action and
 * progress are read from the settings store and the transfer at each call; the one result kept
 * here is the set of variants found on disk, which stays empty until refreshInstalled first runs.
 * Signals from both sources are passed on as changed(). A working variant in the transfer blocks
 * downloads and deletions, and blocks choosing any other row.
 */
#include "settings/pages/SpeechModelPickerModel.h"

#include "app/AppSettings.h"
#include "speech/ModelTransfer.h"
#include "speech/WhisperModelFolder.h"
#include "speech/WhisperTranscriber.h"

#include <QUrl>
#include <algorithm>
#include <cmath>

namespace tolvane {

// The settings are held by reference and must outlive this object. The transfer sits in a
// QPointer, which turns null when the transfer is destroyed, hence the null tests in the methods
// below.
SpeechModelPickerModel::SpeechModelPickerModel(AppSettings& settings, ModelTransfer& transfer, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_transfer(&transfer)
{
    connect(&settings, &AppSettings::speechModelChanged, this, &SpeechModelPickerModel::changed);
    connect(&settings, &AppSettings::customModelIDChanged, this, &SpeechModelPickerModel::changed);
    connect(&transfer, &ModelTransfer::fractionChanged, this, &SpeechModelPickerModel::changed);
    connect(&transfer, &ModelTransfer::messageChanged, this, &SpeechModelPickerModel::changed);
    connect(&transfer, &ModelTransfer::workingVariantChanged, this, [this] {
        // A download that ended (in any way) may have changed what is on disk; one that started has not.
        if (m_transfer && !m_transfer->workingVariant())
            refreshInstalled();
        // Sent even when the disk set is unchanged, because the working flag has changed; if
        // refreshInstalled found a difference, listeners hear it twice.
        Q_EMIT changed();
    });
}

SpeechModelRowFlags SpeechModelPickerModel::flags(const SpeechModelChoice& row) const
{
    SpeechModelRowFlags f;
    f.selected = !m_settings.customModelID() && m_settings.speechModel() == row.variant;
    f.available = row.isUsable();
    f.installed = m_installed.contains(row.variant);
    // An empty optional never equals a variant, so an idle transfer marks no row as working.
    f.working = m_transfer && m_transfer->workingVariant() == row.variant;
    f.isDefault = row.variant == SpeechModelChoice::defaultChoice().variant;
    return f;
}

bool SpeechModelPickerModel::isEnabled(const SpeechModelChoice& row) const
{
    if (!row.isUsable())
        return false;
    const auto working = m_transfer ? m_transfer->workingVariant() : std::nullopt;
    // The row being downloaded stays enabled; the others wait until the transfer is idle.
    return !working || *working == row.variant;
}

SpeechModelRowAction SpeechModelPickerModel::action(const SpeechModelChoice& row) const
{
    const SpeechModelRowFlags f = flags(row);
    if (!f.available)
        return SpeechModelRowAction::none;
    // Tested before the disk, so a model being fetched again shows its progress. A working row
    // with no fraction falls through to the two cases below.
    if (f.working && m_transfer && m_transfer->fraction())
        return SpeechModelRowAction::progress;
    if (f.installed)
        return SpeechModelRowAction::onDisk;
    return SpeechModelRowAction::download;
}

std::optional<double> SpeechModelPickerModel::progress() const
{
    return m_transfer ? m_transfer->fraction() : std::nullopt;
}

void SpeechModelPickerModel::refreshInstalled()
{
    const QUrl root = QUrl::fromLocalFile(WhisperTranscriber::modelsFolder());
    std::set<QString> found;
    for (const SpeechModelChoice& row : rows()) {
        // Parakeet rows never count as on disk where the engine cannot run.
        if (row.backend != OnDeviceSpeechBackend::whisper)
            continue;
        if (WhisperModelFolder::locate(root, row.variant))
            found.insert(row.variant);
    }
    // Without this test each rescan would trigger a redraw, even when nothing on disk had moved.
    if (found == m_installed)
        return;
    m_installed = std::move(found);
    Q_EMIT changed();
}

void SpeechModelPickerModel::chooseModel(const SpeechModelChoice& row)
{
    if (!isEnabled(row))
        return;
    m_settings.selectSpeechModel(row.variant);
    if (m_transfer)
        m_transfer->clearMessage();
}

void SpeechModelPickerModel::downloadModel(const SpeechModelChoice& row)
{
    if (!m_transfer || m_transfer->workingVariant())
        return;
    // The choice is stored before the download starts, and nothing here takes it back if the
    // download fails.
    m_settings.selectSpeechModel(row.variant);
    m_transfer->download(row.variant, QString::fromLatin1(kDefaultWhisperRepository));
}

void SpeechModelPickerModel::deleteModel(const SpeechModelChoice& row)
{
    if (!m_transfer || m_transfer->workingVariant())
        return;
    m_transfer->deleteModel(row.variant);
    // The rescan takes the row out of the installed set once its folder can no longer be located;
    // the stored selection is left alone.
    refreshInstalled();
}

QString SpeechModelPickerModel::detailLine(const SpeechModelChoice& row)
{
    const bool whisper = row.backend == OnDeviceSpeechBackend::whisper;
    QStringList parts { whisper ? QStringLiteral("Whisper") : QStringLiteral("Parakeet"),
        QString::number(row.megabytes) + QStringLiteral(" MB"), row.languageBehavior };
    if (row.openASRAvgWER)
        parts << QStringLiteral("WER ") + QString::number(*row.openASRAvgWER, 'f', 2);
    parts << (whisper ? QStringLiteral("Live captions") : QStringLiteral("No live captions")) << row.license;
    return parts.join(QStringLiteral(" · "));
}

std::vector<SpeechModelMeter> SpeechModelPickerModel::meters(const SpeechModelChoice& row,
    const std::vector<SpeechModelChoice>& catalogue)
{
    if (!row.speed && !row.quality)
        return {};
    std::vector<SpeechModelMeter> result;
    if (row.speed)
        result.push_back({ QStringLiteral("Speed"), *row.speed });
    if (row.quality)
        result.push_back({ QStringLiteral("Quality"), *row.quality });
    int largest = 0;
    for (const auto& other : catalogue)
        largest = std::max(largest, other.megabytes);
    // Size is relative to the largest model: 217 MB beside a largest of 434 MB gives 0.5. The
    // divisor 1 avoids dividing by zero when no size is known.
    result.push_back({ QStringLiteral("Size"), double(row.megabytes) / (catalogue.empty() || largest == 0 ? 1 : largest) });
    return result;
}

QString SpeechModelPickerModel::downloadLabel(const SpeechModelChoice& row)
{
    return QStringLiteral("Download ") + QString::number(row.megabytes) + QStringLiteral(" MB");
}

QString SpeechModelPickerModel::progressLabel(double fraction)
{
    // Rounded, not cut off: 0.125 becomes 12.5 and shows as 13%.
    return QStringLiteral("Downloading ") + QString::number(qint64(std::round(fraction * 100))) + QStringLiteral("%");
}

} // namespace tolvane
