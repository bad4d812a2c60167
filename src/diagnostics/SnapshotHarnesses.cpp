/*
 * Provides the entry points of two harnesses whose real work is done by runners installed from
 * outside. For the settings pictures, runIfRequested reads folder and pages from the user defaults
 * and hands them over with the selector; for the navigation walk, start passes on its folder.
 * Without a runner either one only logs a message, so setRunner has to come first. The remaining
 * functions parse sizes and page lists or format report text, and keep no state.
 */
#include "diagnostics/SnapshotHarnesses.h"

#include "app/Logger.h"
#include "diagnostics/SnapshotReport.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPage.h"

#include <QLocale>
#include <cmath>

namespace tolvane {

namespace {
void notAvailable(const QString& harness)
{
    logs::app.info(harness + QStringLiteral(" is set, but that harness is not available in this build"));
}

// A static inside the function is built at first use, so the runner slot exists whenever it is
// first asked for, whatever the order in which other files' globals are set up.
SettingsSnapshotHarness::Runner& settingsRunner()
{
    static SettingsSnapshotHarness::Runner runner;
    return runner;
}

VerifyNavHarness::Runner& navRunner()
{
    static VerifyNavHarness::Runner runner;
    return runner;
}

bool g_settingsSnapshotStarted = false;

QString decimal(double value)
{
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // The "n" and "i" tests catch "nan" and "inf", which must not get a decimal part. The 'f'
    // format writes no exponent, so a missing point otherwise means a whole value: 880 becomes
    // "880.0" and 0.5 stays.
    if (!text.contains(u'.') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

// Cuts toward zero: 640.9 becomes "640".
QString truncated(double value) { return QString::number(qint64(value)); }
} // namespace

void writeHarnessLine(const QString& line) { SnapshotReport::writeLine(line); }

void SettingsSnapshotHarness::setRunner(Runner runner) { settingsRunner() = std::move(runner); }

void SettingsSnapshotHarness::runIfRequested(const std::function<void(SettingsPage)>& select)
{
    const UserDefaults& defaults = UserDefaults::standard();
    const auto folder = defaults.typedString(QStringLiteral("QXSnapshotDir"));
    if (!folder || g_settingsSnapshotStarted)
        return;
    // Set before the runner is checked, so a request without a runner uses up the one chance and
    // the message is logged once.
    g_settingsSnapshotStarted = true;
    if (!settingsRunner()) {
        notAvailable(QStringLiteral("QXSnapshotDir"));
        return;
    }
    settingsRunner()(Run { *folder, pageList(defaults.typedString(QStringLiteral("QXSnapshotTabs"))), select });
}

QList<SettingsPage> SettingsSnapshotHarness::pageList(const std::optional<QString>& tabs)
{
    QList<SettingsPage> pages;
    // Only an absent key falls back to "clipboard"; a present but empty text gives an empty list.
    for (const QString& piece : tabs.value_or(QStringLiteral("clipboard")).split(u',', Qt::SkipEmptyParts)) {
        // A piece that names no page is skipped and the others are kept.
        if (const auto page = settingsPageFromRawValue(piece))
            pages.append(*page);
    }
    return pages;
}

std::optional<QSizeF> SettingsSnapshotHarness::requestedContentSize(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QList<double> numbers;
    // Pieces that are not numbers are dropped without failing the whole text: "880x640xa" still
    // gives 880 by 640, while "880x640x2" leaves three numbers and gives none.
    for (const QString& piece : text->split(u'x', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double value = piece.toDouble(&ok);
        // A number as written, without spaces; infinities would make no window size.
        if (ok && piece.trimmed() == piece && std::isfinite(value))
            numbers.append(value);
    }
    if (numbers.size() != 2)
        return std::nullopt;
    return QSizeF(numbers[0], numbers[1]);
}

QString SettingsSnapshotHarness::sizeText(QSizeF size)
{
    return u'(' + decimal(size.width()) + QStringLiteral(", ") + decimal(size.height()) + u')';
}

bool SettingsSnapshotHarness::fits(double documentHeight, double viewportHeight)
{
    // For a viewport of 640, a document of 640.5 fits and one of 640.6 does not.
    return documentHeight <= viewportHeight + 0.5;
}

QString SettingsSnapshotHarness::fitLine(SettingsPage page, double documentHeight, double viewportHeight, QSizeF window)
{
    // The verdict uses the full heights while the line shows them cut, so a document of 640.9 in a
    // viewport of 640 reads "doc=640 viewport=640" and still "SCROLLS".
    return QStringLiteral("qxfit ") + rawValue(page) + QStringLiteral(" doc=") + truncated(documentHeight)
        + QStringLiteral(" viewport=") + truncated(viewportHeight) + QStringLiteral(" window=")
        + truncated(window.width()) + u'x' + truncated(window.height()) + u' '
        + (fits(documentHeight, viewportHeight) ? QStringLiteral("FITS") : QStringLiteral("SCROLLS"));
}

void SettingsSnapshotHarness::resetForTesting() { g_settingsSnapshotStarted = false; }

void VerifyNavHarness::setRunner(Runner runner) { navRunner() = std::move(runner); }

void VerifyNavHarness::start(const QString& outputFolder)
{
    // No once-per-process flag here, unlike the settings harness: each call reaches the runner.
    if (!navRunner()) {
        notAvailable(QStringLiteral("QXVerifyNav"));
        return;
    }
    navRunner()(outputFolder);
}

} // namespace tolvane
