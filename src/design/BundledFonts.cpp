/*
 * Collects font files from a list of folders, adds them to Qt's font database for this process and
 * reports the outcome to the log and to standard error. Each folder's listing is joined in order,
 * repeats are dropped, and what is left is registered file by file. The chrome face kept by the
 * font code is then forgotten and looked up afresh for the report. QFontDatabase needs a
 * QGuiApplication, so registration has to come after the application object is made.
 */
#include "design/BundledFonts.h"

#include "app/Logger.h"
#include "design/ChromeFont.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSet>
#include <cstdio>

namespace tolvane {

namespace {

// A console line: what the user sees on the terminal that started the app.
void console(const QString& text)
{
    const QByteArray line = (QStringLiteral("tolvane: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool hasFontExtension(const QString& path)
{
    // suffix() is the part after the last dot, lowered to match the list: "Face.v2.OTF" gives
    // "otf" and passes.
    return fontFileExtensions().contains(QFileInfo(path).suffix().toLower());
}

} // namespace

const QStringList& chromeFaceNames()
{
    static const QStringList names { QStringLiteral("DepartureMono-Regular"), QStringLiteral("Departure Mono"),
        QStringLiteral("Departure Mono Regular") };
    return names;
}

const QStringList& fontFileExtensions()
{
    static const QStringList extensions { QStringLiteral("otf"), QStringLiteral("ttf"), QStringLiteral("ttc") };
    return extensions;
}

BundledFonts& BundledFonts::shared()
{
    static BundledFonts fonts({ QStringLiteral(":/fonts"), QStringLiteral(":/") });
    return fonts;
}

BundledFonts::BundledFonts(QStringList folders) : m_folders(std::move(folders)) { }

QStringList BundledFonts::listFontFilesInFolder(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    if (!dir.exists())
        return files;
    // Leaving QDir::Hidden out of the filter skips hidden files; sorting by name keeps the
    // registration order the same from run to run.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (hasFontExtension(entry.fileName()))
            files.append(entry.filePath());
    }
    return files;
}

QStringList BundledFonts::keepUniqueFontFiles(const QStringList& files)
{
    QStringList kept;
    QSet<QString> taken;
    for (const QString& file : files) {
        const QString path = QDir::cleanPath(file);
        // Repeats are judged on the cleaned path, so ":/fonts/a.ttf" and ":/fonts/../fonts/a.ttf"
        // count as one. Cleaning works on the text alone and does not follow links.
        if (taken.contains(path) || !QFileInfo(path).isFile() || !hasFontExtension(path))
            continue;
        taken.insert(path);
        kept.append(path);
    }
    return kept;
}

QStringList BundledFonts::findFontFiles() const
{
    QStringList all;
    for (const QString& folder : m_folders)
        all += listFontFilesInFolder(folder);
    return keepUniqueFontFiles(all);
}

void BundledFonts::registerFonts()
{
    if (m_registered)
        return;
    // Set before the work, so a pass that found no files or had some refused is not tried again.
    m_registered = true;

    const QStringList files = findFontFiles();
    // An empty list does not end the pass: the face may be installed on the system, and the report
    // below would still find it.
    if (files.isEmpty()) {
        logs::fonts.error(QStringLiteral("tolvane: no .otf/.ttf found in bundle Resources (looked for Fonts/ and root)"));
        console(QStringLiteral("no .otf/.ttf found in bundle Resources"));
    }
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        // The result is an id from 0 up, or -1 when the file could not be loaded; a refusal does
        // not stop the files after it.
        if (QFontDatabase::addApplicationFont(file) >= 0) {
            logs::fonts.info(QStringLiteral("registered font %1").arg(name));
            console(QStringLiteral("registered font %1").arg(name));
        } else {
            // Qt gives no reason for a refused file.
            const QString reason = QStringLiteral("unknown");
            logs::fonts.error(QStringLiteral("font register failed %1: %2").arg(name, reason));
            console(QStringLiteral("font register failed %1: %2").arg(name, reason));
        }
    }
    // This must come before the report: a lookup made earlier may have kept "no face", and the
    // report would repeat that answer.
    forgetChromeFace();
    reportChromeFace();
}

void BundledFonts::reportChromeFace()
{
    if (isChromeFaceAvailable()) {
        // The name is a second lookup after the availability test, and the fonts may change
        // between the two, hence the "?" for an empty one.
        QString name = chromeFaceFamily();
        if (name.isEmpty())
            name = QStringLiteral("?");
        logs::fonts.info(QStringLiteral("Departure Mono available as %1").arg(name));
        console(QStringLiteral("Departure Mono available as %1").arg(name));
        return;
    }
    logs::fonts.error(QStringLiteral("Departure Mono NOT available after registration — chrome will use system monospaced"));
    console(QStringLiteral("Departure Mono NOT available after registration — using system monospaced fallback"));
    QStringList related;
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (family.contains(QStringLiteral("departur"), Qt::CaseInsensitive)
            || family.contains(QStringLiteral("mono"), Qt::CaseInsensitive))
            related.append(family);
    }
    console(QStringLiteral("related fonts: %1").arg(related.join(QStringLiteral(", "))));
}

void registerBundledFonts()
{
    BundledFonts::shared().registerFonts();
}

} // namespace tolvane
