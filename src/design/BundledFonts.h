#pragma once

#include <QStringList>

namespace tolvane {

// The names the chrome face is looked up under, in order. Qt knows fonts by family, so the
// family name is the one that answers.
const QStringList& chromeFaceNames();
// Font file extensions, lower case, in order.
const QStringList& fontFileExtensions();

// Registers the font files the app carries for this process and reports whether the chrome
// face is usable: log lines under "fonts" and console lines beginning "tolvane: ", all on
// standard error. Never fails: a refused file is reported and skipped.
class BundledFonts {
public:
    // The app's own fonts: the files in ":/fonts", then those at the top of ":/".
    static BundledFonts& shared();
    explicit BundledFonts(QStringList folders);

    // Registers and reports once; later calls do nothing.
    void registerFonts();
    bool hasRegistered() const { return m_registered; }

    // The font files of the folders, in folder order, each path once.
    QStringList findFontFiles() const;
    // The font files directly inside the folder (hidden ones skipped), by name; none when the
    // folder cannot be listed.
    static QStringList listFontFilesInFolder(const QString& folder);
    // The list in order of first appearance, without repeats, missing files or other extensions.
    static QStringList keepUniqueFontFiles(const QStringList& files);
    // The availability lines, and the related installed families when the face is missing.
    static void reportChromeFace();

private:
    QStringList m_folders;
    bool m_registered = false;
};

// The launch step: BundledFonts::shared().registerFonts().
void registerBundledFonts();

} // namespace tolvane
