// Every input a fuzz target ever failed on stays under tests/fuzz/regressions/<target>/, and the
// seeds under tests/fuzz/seeds/<target>/: this feeds each to its target in the normal build, so a
// fault that comes back fails here (or under the sanitizers, in the sanitized suite).
#include "fuzz/FuzzTarget.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace tolvane::fuzz {

namespace {
std::map<std::string, Entry>& registry()
{
    static std::map<std::string, Entry> targets;
    return targets;
}
} // namespace

Registration::Registration(const char* name, Entry entry) { registry()[name] = entry; }

} // namespace tolvane::fuzz

using namespace tolvane::fuzz;

TEST(FuzzRegressions, EveryKeptInputAndSeedIsReadWithoutAFault)
{
    const QDir root(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/tests/fuzz"));
    for (const QString& kind : { QStringLiteral("regressions"), QStringLiteral("seeds") }) {
        // A folder whose name is no target's would be skipped in silence.
        for (const QString& folder : QDir(root.filePath(kind)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_TRUE(registry().count(folder.toStdString())) << kind.toStdString() << "/" << folder.toStdString();
    }
    for (const auto& [name, entry] : registry()) {
        int inputs = 0;
        for (const QString& kind : { QStringLiteral("regressions"), QStringLiteral("seeds") }) {
            QDirIterator it(root.filePath(kind + "/" + QString::fromStdString(name)), QDir::Files,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
                const QByteArray input = file.readAll();
                SCOPED_TRACE(file.fileName().toStdString());
                EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size())), 0);
                ++inputs;
            }
        }
        EXPECT_GT(inputs, 0) << name << " has no seed";
    }
}
