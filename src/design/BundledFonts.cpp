#include "design/BundledFonts.h"

#include "app/Logger.h"

#include <QDirIterator>
#include <QFontDatabase>

namespace tolvane {

void registerBundledFonts()
{
    QDirIterator it(QStringLiteral(":/fonts"), { QStringLiteral("*.ttf"), QStringLiteral("*.otf") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFontDatabase::addApplicationFont(path) < 0)
            logs::fonts.failure(QStringLiteral("Font registration"), path);
    }
}

} // namespace tolvane
