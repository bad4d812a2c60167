/*
 * Prepares the clipboard history for a picture run and hands the output folder to the installed
 * stages. Starting does nothing unless the folder switch holds a string; otherwise it seeds the
 * demo items if asked, then waits before calling the stages. The stages can use the other helpers
 * to find an item for each preview label and to work out how long to wait for the panel.
 */
#include "diagnostics/PanelSnapshotHarness.h"

#include "app/AppSettings.h"
#include "app/Logger.h"
#include "app/MainThread.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/SnapshotReport.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace tolvane {

namespace {

PanelSnapshotHarness::Stages& installedStages()
{
    static PanelSnapshotHarness::Stages stages;
    return stages;
}

// Sixty numbered lines with no newline after the last.
QString demoLongText()
{
    QStringList lines;
    for (int n = 1; n <= 60; ++n)
        lines << QStringLiteral("Line %1: the preview must keep its border on all four sides.").arg(n);
    return lines.join(u'\n');
}

} // namespace

void PanelSnapshotHarness::setStages(Stages stages) { installedStages() = std::move(stages); }

void PanelSnapshotHarness::start()
{
    UserDefaults& defaults = UserDefaults::standard();
    const auto folder = defaults.typedString(QStringLiteral("QXSnapshotPanel"));
    if (!folder)
        return;
    // Seeding happens before the delay is scheduled, so the demo items are in the store by the
    // time the stages look for them.
    if (defaults.boolValue(QStringLiteral("QXSnapshotDemo")))
        seedDemoItems(ClipboardHistoryStore::shared(), AppSettings::shared().clipboardHistoryLimit());
    // The stages are looked up when the delay ends, so they may be installed after this call. The
    // folder is copied into the callback, which outlives this function.
    runOnMainAfter(firstStageDelayMs, [folder = *folder] {
        if (const Stages& stages = installedStages())
            stages(folder);
        else
            logs::app.info(QStringLiteral("QXSnapshotPanel is set, but this build has no clipboard panel to picture"));
    });
}

void PanelSnapshotHarness::seedDemoItems(ClipboardHistoryStore& store, qint64 settingsLimit)
{
    store.finishLoading(); // the demo items join the whole history
    const qint64 limit = store.historyLimitOverride().value_or(settingsLimit);
    // Takes the larger of the current limit and the item count plus 8, which leaves room for the
    // four demo items. With a limit of 50 and 200 items it becomes 208; with a limit of 500 and 20
    // items it stays 500. The override is not put back afterwards.
    store.setHistoryLimitOverride(std::max(limit, qint64(store.items().size()) + 8));

    const auto ingestText = [&](const QString& text, const QString& application) {
        store.ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt, std::nullopt,
            textFingerprint(text), application);
    };
    // The seed differs from call to call so that the pictures do, and the fingerprint is taken
    // from the PNG bytes.
    const auto ingestPicture = [&](int width, int height, int seed, const QString& application) {
        const QByteArray png = PerfSuite::syntheticImagePNG(width, height, seed);
        // No item for a picture that could not be made: an image item without one would be damaged.
        if (png.isEmpty())
            return;
        store.ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, png, std::nullopt,
            imageFingerprint(png), application);
    };
    ingestText(demoLongText(), QStringLiteral("Notes"));
    ingestPicture(900, 1600, 7, QStringLiteral("Preview"));
    ingestPicture(1600, 900, 11, QStringLiteral("Screenshot"));
    const QString mixedText
        = QStringLiteral("Quarterly roadmap\nShip clipboard previews with image and text from one copy.");
    const QByteArray png = PerfSuite::syntheticImagePNG(1200, 700, 3);
    if (!png.isEmpty()) {
        // Stored as one item of the text kind that also carries the PNG, with a fingerprint over
        // both, so it is distinct from a copy of the same text alone.
        store.ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, mixedText, png, std::nullopt,
            mixedFingerprint(mixedText, png), QStringLiteral("Safari"));
    }
}

const std::array<PanelSnapshotHarness::PreviewTarget, 4>& PanelSnapshotHarness::previewTargets()
{
    static const std::array<PreviewTarget, 4> targets { {
        { "mixed", &ClipboardItem::isTextWithImage },
        { "image", &ClipboardItem::isImage },
        { "image-tall", &ClipboardItem::isTallImage },
        { "text-long", &ClipboardItem::isLongText },
    } };
    return targets;
}

// Each label searches the list from the start, so one item may appear under two labels. The
// results hold their own copies of the items and follow the label order, not the list's.
std::vector<PanelSnapshotHarness::FoundTarget> PanelSnapshotHarness::findPreviewTargets(const QList<ClipboardItem>& items)
{
    std::vector<FoundTarget> found;
    for (const PreviewTarget& target : previewTargets()) {
        const auto match = std::find_if(items.cbegin(), items.cend(), [&](const ClipboardItem& item) {
            return (item.*target.test)();
        });
        if (match != items.cend())
            found.push_back({ QString::fromLatin1(target.label), *match });
    }
    return found;
}

// A delay of 250 gives 950 ms, and -1 gives 700 ms.
int PanelSnapshotHarness::settleMs(int previewDelayMs) { return std::max(previewDelayMs, 0) + 700; }

void PanelSnapshotHarness::writeLine(const QString& message) { SnapshotReport::writeLine(QStringLiteral("qxsnap ") + message); }

} // namespace tolvane
