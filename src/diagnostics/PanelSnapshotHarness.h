#pragma once

#include "clipboard/ClipboardItem.h"

#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <vector>

namespace tolvane {

class ClipboardHistoryStore;

// The clipboard-panel picture run: when the string "QXSnapshotPanel" is set at launch it may seed
// demo items ("QXSnapshotDemo"), then walks the history panel through its states into that
// folder and quits. The widget steps live with the panel's windows; the composition root hands
// them in. GUI thread only.
namespace PanelSnapshotHarness {

inline constexpr int firstStageDelayMs = 2500;
inline constexpr int scrollSettleMs = 400;
inline constexpr int previewSettleMs = 450;

// The stages from the first one on, given the output folder.
using Stages = std::function<void(const QString& folder)>;
void setStages(Stages stages);

// Reads the switches, seeds when asked and schedules the stages.
void start();

// Adds the four demo items (a long text, a tall and a wide picture, a text with a picture) as
// copies from the pasteboard, first raising the store's limit so that none of the history is
// pruned to make room. A demo item already in the history is refreshed, as a copy of it would be.
void seedDemoItems(ClipboardHistoryStore& store, qint64 settingsLimit);

struct PreviewTarget {
    const char* label;
    bool (ClipboardItem::*test)() const;
};
// "mixed", "image", "image-tall", "text-long", in this order.
const std::array<PreviewTarget, 4>& previewTargets();

struct FoundTarget {
    QString label;
    ClipboardItem item;
};
// Each target with the first item that passes its test; targets without one are left out.
std::vector<FoundTarget> findPreviewTargets(const QList<ClipboardItem>& items);

// The wait for the panel and its hover preview to settle: the preview delay (0 when negative)
// and 700 ms.
int settleMs(int previewDelayMs);

// One "qxsnap <message>" line.
void writeLine(const QString& message);

} // namespace PanelSnapshotHarness

} // namespace tolvane
