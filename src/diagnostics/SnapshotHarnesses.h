#pragma once

#include <QList>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace tolvane {

enum class SettingsPage : std::uint8_t;

// One line of a harness report on standard error, written at once ("qxsnap …", "qxverify …").
void writeHarnessLine(const QString& line);

// The picture harnesses: each runs only when its developer key is set.
namespace SettingsSnapshotHarness {
// What one run photographs: the output folder as given, the pages in order (repeats kept) and
// the settings root's page selection.
struct Run {
    QString folder;
    QList<SettingsPage> pages;
    std::function<void(SettingsPage)> select;
};
// The run itself needs the windows: the composition root installs it.
using Runner = std::function<void(Run)>;
void setRunner(Runner runner);

// Once per process, when "QXSnapshotDir" is set: hands the folder, the pages of
// "QXSnapshotTabs" and the selector to the installed runner.
void runIfRequested(const std::function<void(SettingsPage)>& select);
// The pages a "QXSnapshotTabs" text names: split at commas, empty pieces dropped, each matched
// exactly; "clipboard" when the key is absent.
QList<SettingsPage> pageList(const std::optional<QString>& tabs);
// Width and height of a "QXSnapshotContentSize" text ("880x640"), or none unless exactly two
// numbers remain after splitting at lower-case "x".
std::optional<QSizeF> requestedContentSize(const std::optional<QString>& text);
// "(880.0, 640.0)": shortest decimals, always with a digit after the point.
QString sizeText(QSizeF size);
// Half a point of slack: a document that much taller still fits.
bool fits(double documentHeight, double viewportHeight);
// "qxfit <page> doc=<h> viewport=<h> window=<w>x<h> FITS|SCROLLS", numbers truncated.
QString fitLine(SettingsPage page, double documentHeight, double viewportHeight, QSizeF window);
// Clears the once-per-process flag; for tests.
void resetForTesting();
} // namespace SettingsSnapshotHarness

namespace VerifyNavHarness {
// The walk needs the windows: the composition root installs it.
using Runner = std::function<void(const QString& outputFolder)>;
void setRunner(Runner runner);
// The navigation harness's first step, writing into outputFolder.
void start(const QString& outputFolder);
} // namespace VerifyNavHarness

} // namespace tolvane
