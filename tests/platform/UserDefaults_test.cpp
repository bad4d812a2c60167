/*
 * Checks a JSON-backed settings store from outside: values go in through set() and come back
 * through the strict typed readers, which answer empty on a type mismatch, or the lenient ones,
 * which convert. Tests about persistence read with a second instance on the same path, so what
 * they see has passed through the file. Command-line arguments lie over the file when reading. The
 * failure tests damage, block or interrupt the file, then check that the old content survives and,
 * for damaged or blocked files, that new values can still be saved.
 */
#include "platform/UserDefaults.h"

#include "support/StderrCapture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tolvane;

namespace {

// Gives each call a path of its own in one shared directory: defaults-1.json, then
// defaults-2.json. Nothing is created there yet. The directory is static and so lasts until the
// process ends.
QString tempFile()
{
    static QTemporaryDir dir;
    static int n = 0;
    return dir.filePath(QStringLiteral("defaults-%1.json").arg(++n));
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Root reads a file whatever its mode; without these two capabilities this thread is held to the
// mode like anyone else.
class WithoutReadOverride {
public:
    WithoutReadOverride()
    {
        syscall(SYS_capget, &m_header, m_saved);
        // Only the effective bits go; the permitted ones stay, which lets the destructor raise
        // them again. Both capabilities have numbers below 32, so they sit in the first element
        // and the second is passed on unchanged.
        __user_cap_data_struct reduced[2] = { m_saved[0], m_saved[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &m_header, reduced);
    }
    ~WithoutReadOverride() { syscall(SYS_capset, &m_header, m_saved); }

private:
    // Pid 0 means the calling thread, so the object must be destroyed on the thread that made it.
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
};

} // namespace

TEST(UserDefaults, TypedReadsAnswerEmptyForAbsentOrOtherType)
{
    UserDefaults d;
    d.set("b", true);
    d.set("i", 42);
    d.set("x", 2.5);
    d.set("s", QStringLiteral("hello"));
    d.set("data", QByteArray("\x00\x01\xff", 3));
    d.set("list", QVariantList { 1, QStringLiteral("two") });
    d.set("dict", QVariantMap { { "k", 1 } });

    EXPECT_EQ(d.typedBool("b"), true);
    EXPECT_EQ(d.typedInt("i"), 42);
    EXPECT_EQ(d.typedDouble("i"), 42.0); // an integer is a number too
    EXPECT_EQ(d.typedDouble("x"), 2.5);
    EXPECT_EQ(d.typedString("s"), QStringLiteral("hello"));
    EXPECT_EQ(d.typedData("data"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.typedArray("list")->size(), 2);
    EXPECT_EQ(d.typedDictionary("dict")->value("k").toLongLong(), 1);

    // Wrong types and absent keys read as empty.
    EXPECT_FALSE(d.typedBool("i"));
    // EXPECT_FALSE on an optional asks whether it holds a value, so a reader that answered a
    // converted false or 0 would fail here too.
    EXPECT_FALSE(d.typedBool("s"));
    EXPECT_FALSE(d.typedInt("x"));
    EXPECT_FALSE(d.typedInt("s"));
    EXPECT_FALSE(d.typedDouble("s"));
    EXPECT_FALSE(d.typedString("i"));
    EXPECT_FALSE(d.typedData("s"));
    EXPECT_FALSE(d.typedArray("dict"));
    EXPECT_FALSE(d.typedDictionary("list"));
    EXPECT_FALSE(d.typedString("missing"));
    EXPECT_FALSE(d.contains("missing"));
}

TEST(UserDefaults, LenientReadings)
{
    struct Case {
        QVariant value;
        bool asBool;
        qint64 asInt;
        double asDouble;
    };
    // The columns follow different rules: "YES" is true yet counts as 0, " 1.5 " is read despite
    // its spaces and cut to 1 as an integer, "nan" gives 0 and not a NaN, and a list gives false
    // and 0 although it is not empty.
    const std::vector<Case> cases = {
        { QVariant(), false, 0, 0.0 },
        { true, true, 1, 1.0 },
        { false, false, 0, 0.0 },
        { 3, true, 3, 3.0 },
        { 0, false, 0, 0.0 },
        { 2.75, true, 2, 2.75 },
        { QStringLiteral("3"), true, 3, 3.0 },
        { QStringLiteral(" 1.5 "), true, 1, 1.5 },
        { QStringLiteral("YES"), true, 0, 0.0 },
        { QStringLiteral("true"), true, 0, 0.0 },
        { QStringLiteral("1"), true, 1, 1.0 },
        { QStringLiteral("no"), false, 0, 0.0 },
        { QStringLiteral("abc"), false, 0, 0.0 },
        { QStringLiteral("nan"), false, 0, 0.0 },
        { QVariantList { 1 }, false, 0, 0.0 },
    };
    for (const auto& c : cases) {
        UserDefaults d;
        // The invalid QVariant in the first row stands for an absent key, so nothing is stored for
        // it.
        if (c.value.isValid())
            d.set("k", c.value);
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(d.boolValue("k"), c.asBool);
        EXPECT_EQ(d.integerValue("k"), c.asInt);
        EXPECT_DOUBLE_EQ(d.doubleValue("k"), c.asDouble);
    }
}

TEST(UserDefaults, ArgumentDomainOverridesTheFileAndReadsLeniently)
{
    const QString path = tempFile();
    {
        UserDefaults d(path);
        d.set("QXPerfRecStart", 1);
        d.set("speech.model", QStringLiteral("tiny"));
    }
    // A name with one leading dash takes the next argument as its value, and the dash is dropped
    // from the key. "--flag" has no value after it; with one dash stripped it would turn up as the
    // key "-flag", which is ruled out below.
    UserDefaults d(path, { "/usr/bin/tolvane", "-QXPerfRecStart", "3", "-QXPerfSpeech", "YES", "--flag" });
    EXPECT_EQ(d.integerValue("QXPerfRecStart"), 3);
    EXPECT_FALSE(d.typedInt("QXPerfRecStart")); // arguments are text
    EXPECT_TRUE(d.boolValue("QXPerfSpeech"));
    EXPECT_EQ(d.typedString("speech.model"), QStringLiteral("tiny"));
    EXPECT_FALSE(d.contains("-flag"));

    // Writing keeps the file's value; the argument still wins on reading.
    d.set("QXPerfRecStart", 7);
    EXPECT_EQ(d.integerValue("QXPerfRecStart"), 3);
    // This second instance gets no arguments, so it shows what the file holds. The first is still
    // alive, so set() must have written the 7 by the time it returned.
    EXPECT_EQ(UserDefaults(path).typedInt("QXPerfRecStart"), 7);
}

TEST(UserDefaults, PersistsEveryTypeAcrossInstances)
{
    const QString path = tempFile();
    {
        UserDefaults d(path);
        d.set("b", false);
        // 2^40 needs more than 32 bits, so narrowing to int anywhere on the way would lose it.
        d.set("i", qint64(1) << 40);
        d.set("x", -0.125);
        d.set("s", QStringLiteral("ünïcode"));
        d.set("data", QByteArray("raw\nbytes"));
        d.set("list", QVariantList { true, 2, QStringLiteral("3") });
        d.set("dict", QVariantMap { { "nested", QVariantMap { { "x", 1.5 } } } });
        d.set("gone", 1);
        d.remove("gone");
    }
    UserDefaults d(path);
    EXPECT_EQ(d.typedBool("b"), false);
    EXPECT_EQ(d.typedInt("i"), qint64(1) << 40);
    EXPECT_EQ(d.typedDouble("x"), -0.125);
    EXPECT_EQ(d.typedString("s"), QStringLiteral("ünïcode"));
    EXPECT_EQ(d.typedData("data"), QByteArray("raw\nbytes"));
    EXPECT_EQ(d.typedArray("list"), (QVariantList { true, qint64(2), QStringLiteral("3") }));
    EXPECT_EQ(d.typedDictionary("dict")->value("nested").toMap().value("x").toDouble(), 1.5);
    EXPECT_FALSE(d.contains("gone"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_LT(text.indexOf("\"b\""), text.indexOf("\"s\"")); // sorted keys
    EXPECT_TRUE(text.contains("\n    ")); // pretty-printed
}

TEST(UserDefaults, InterruptedWriteLeavesTheOldFile)
{
    const QString path = tempFile();
    UserDefaults d(path);
    d.set("k", 1);
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();

    // Makes the save behind the next set() break off. The file is then judged by its raw bytes and
    // through a new instance, not by asking d, which has been told 2.
    d.interruptNextSaveForTesting();
    d.set("k", 2);

    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
    EXPECT_EQ(UserDefaults(path).typedInt("k"), 1);
    // No temporary file is left beside it.
    const auto entries = QFileInfo(path).dir().entryList({ QFileInfo(path).fileName() + "*" }, QDir::Files);
    // The wildcard follows the full file name, so a leftover with a suffix would be listed, while
    // files of other tests in the shared directory are not.
    EXPECT_EQ(entries, QStringList { QFileInfo(path).fileName() });
}

TEST(UserDefaults, CorruptFileStartsEmptyAndIsKeptAside)
{
    // Three ways to be unusable: JSON cut off in the middle, valid JSON whose top level is an
    // array and not an object, and bytes that are not JSON.
    for (const QByteArray& bad : { QByteArray("{\"k\": 1, \"trunc"), QByteArray("[1,2]"), QByteArray("\xff\xfe garbage") }) {
        const QString path = tempFile();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bad);
        file.close();

        UserDefaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        QFile aside(path + ".corrupt");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bad);

        d.set("k", 5);
        EXPECT_EQ(UserDefaults(path).typedInt("k"), 5);
    }
}

// A file that cannot be read is no empty one: the next save must not write over it.
TEST(UserDefaults, UnreadableFileIsKeptAsideAndSaidOnce)
{
    const QByteArray kept("{\n    \"speech.model\": \"small\"\n}\n");
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        std::function<void(const QString&)> check; // of what was set aside
    };
    const Case cases[] = {
        { "no read permission",
          [&](const QString& path) {
              QFile file(path);
              ASSERT_TRUE(file.open(QIODevice::WriteOnly));
              file.write(kept);
              file.close();
              ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
          },
          [&](const QString& aside) {
              // Mode 0 moved along with the file, so it has to be opened up before an ordinary
              // user can read it.
              ASSERT_EQ(::chmod(QFile::encodeName(aside).constData(), 0600), 0);
              EXPECT_EQ(contents(aside), kept);
          } },
        { "a folder in its place",
          [&](const QString& path) {
              ASSERT_TRUE(QDir().mkpath(path));
              QFile file(path + "/inside");
              ASSERT_TRUE(file.open(QIODevice::WriteOnly));
              file.write(kept);
          },
          [&](const QString& aside) { EXPECT_EQ(contents(aside + "/inside"), kept); } },
        { "a pipe in its place", // opening it would wait for a writer
          [&](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
          [&](const QString& aside) {
              struct stat st {};
              ASSERT_EQ(::stat(QFile::encodeName(aside).constData(), &st), 0);
              EXPECT_TRUE(S_ISFIFO(st.st_mode));
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tempFile();
        c.make(path);
        test::StderrCapture stderrText;
        {
            // Declared before the store and so destroyed after it: all the store does here, its
            // destructor included, runs under the reduced rights. They are restored before check
            // runs.
            WithoutReadOverride asAnyUser;
            UserDefaults d(path);
            EXPECT_TRUE(d.keys().isEmpty());
            d.set("k", 5);
            // A second save follows so that the count below can tell one message per problem from
            // one per save.
            d.set("k", 6);
        }
        EXPECT_EQ(stderrText.count("User defaults"), 1) << stderrText.text().toStdString();
        EXPECT_TRUE(stderrText.text().contains(path + ".unreadable")) << stderrText.text().toStdString();
        c.check(path + ".unreadable");
        EXPECT_EQ(UserDefaults(path).typedInt("k"), 6);
    }
}

TEST(UserDefaults, StandardFileLivesUnderTheConfigHomeNamedAfterTheBundle)
{
    // The expected path is built from the environment, so XDG_CONFIG_HOME has to be set for the
    // run.
    EXPECT_EQ(UserDefaults::standardFilePath(),
        QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/com.halvorn.Scrivolt.json");
}
