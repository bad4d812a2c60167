// What every fuzz program shares: the split of an input into parts, a scratch folder, and (in a
// libFuzzer program) a private home and the Qt application made once before the first input.
#include "fuzz/FuzzTarget.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>

#ifndef TOLVANE_FUZZ_REGRESSION
#include <QGuiApplication>
#endif

namespace tolvane::fuzz {

QList<QByteArray> parts(const QByteArray& input, const QByteArray& marker, int count)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    while (out.size() + 1 < count) {
        const qsizetype at = input.indexOf(marker, from);
        if (at < 0)
            break;
        out.append(input.mid(from, at - from));
        from = at + marker.size();
    }
    out.append(input.mid(from));
    while (out.size() < count)
        out.append(QByteArray());
    return out;
}

QString scratchFolder()
{
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tolvane-fuzz-XXXXXX"));
    QDir dir(root.path() + QStringLiteral("/input"));
    dir.removeRecursively();
    QDir().mkpath(dir.path());
    return dir.path();
}

} // namespace tolvane::fuzz

#ifndef TOLVANE_FUZZ_REGRESSION
// Before the first input: a private home (readers of settings and sessions look there) and the
// application object, offscreen, that image decoding and queued work expect.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvane-fuzz-home-XXXXXX"));
    for (const char* sub : { "config", "data", "cache", "runtime" })
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    static QGuiApplication app(*argc, *argv);
    return 0;
}
#endif
