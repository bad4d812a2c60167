/*
 * Runs font registration over a temporary folder tree and checks which files are found, what is
 * written to stderr and which font later requests get. Application fonts belong to the whole
 * process, so the fixture clears them, and the remembered chrome face, around each case. A
 * registering case places its files, builds a BundledFonts over the folder list, starts a stderr
 * capture and then calls registerFonts(). Cases that need a font file check for it and skip when
 * it is absent.
 */
#include "design/BundledFonts.h"

#include "design/ChromeFont.h"
#include "design/FontMetrics.h"
#include "support/StderrCapture.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;
using tolvane::test::StderrCapture;

namespace {

// The ":/" prefix makes this a Qt resource, read from inside the program and not from disk.
const QString kBundledFace = QStringLiteral(":/fonts/DepartureMono-Regular.otf");
const QString kSystemFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// A temporary root standing for the app's resources: its "fonts" folder and the root itself,
// searched in that order. Application fonts of earlier cases are gone.
class BundledFontsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFontDatabase::removeAllApplicationFonts();
        // Comes after the fonts are removed, so the next lookup of the face meets a database
        // without them.
        forgetChromeFace();
        // A fatal failure in SetUp keeps the case's body from running, so no case works with an
        // invalid folder.
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("fonts"));
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the fonts are released while their
        // files in the temporary root still exist.
        QFontDatabase::removeAllApplicationFonts();
        forgetChromeFace();
    }

    QString fonts() const { return root.filePath(QStringLiteral("fonts")); }
    BundledFonts make() const { return BundledFonts({ fonts(), root.path() }); }
    // Copies a font file in; false (the case is skipped) when the source is not there.
    static bool place(const QString& from, const QString& to)
    {
        // QFile::copy() never overwrites, so an earlier file of that name has to go first;
        // removing one that is not there does no harm.
        QFile::remove(to);
        return QFile::copy(from, to);
    }
    // Returns void because ASSERT_TRUE needs it. A failed open ends only this helper, not the
    // calling case. The file is closed, and so flushed, on return.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir root;
};

} // namespace

TEST_F(BundledFontsTest, TheFaceInTheFontsFolderIsRegisteredAndReportedOnBothChannels)
{
    if (!place(kBundledFace, root.filePath(QStringLiteral("fonts/DepartureMono-Regular.otf"))))
        GTEST_SKIP() << "resources/fetched is missing: run scripts/setup";
    // Asked before registration on purpose: a "no" given here must not outlive registerFonts(), as
    // the checks at the end show.
    EXPECT_FALSE(isChromeFaceAvailable());
    const QFont before = chromeFont(11);

    // From here the local name hides the fixture's fonts() method, which then needs this-> to be
    // reached.
    BundledFonts fonts = make();
    EXPECT_EQ(fonts.findFontFiles(), QStringList { root.filePath(QStringLiteral("fonts/DepartureMono-Regular.otf")) });
    StderrCapture err;
    fonts.registerFonts();
    const QString text = err.text();
    // Each event is written twice, as a "[fonts]" log line and as a plain "tolvane:" line.
    // Counting the two prefixes separately shows that neither channel is silent or repeats itself.
    EXPECT_EQ(err.count(QStringLiteral("[fonts] info: registered font DepartureMono-Regular.otf")), 1) << text.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("tolvane: registered font DepartureMono-Regular.otf")), 1);
    // Qt knows fonts by family: the family name is the first that answers.
    EXPECT_EQ(err.count(QStringLiteral("[fonts] info: Departure Mono available as Departure Mono")), 1);
    EXPECT_EQ(err.count(QStringLiteral("tolvane: Departure Mono available as Departure Mono")), 1);
    EXPECT_EQ(err.count(QStringLiteral("NOT available")), 0);

    // A font built before registration kept the fallback; built now it has the face, upright.
    EXPECT_EQ(before.families().size(), 1);
    const QFont after = chromeFont(11);
    EXPECT_EQ(after.families().constFirst(), QStringLiteral("Departure Mono"));
    // QFontInfo tells which font was really matched, where QFont only repeats the request, so this
    // proves that the registered file is in use.
    EXPECT_EQ(QFontInfo(after).family(), QStringLiteral("Departure Mono"));
    EXPECT_FALSE(QFontInfo(after).italic());
}

TEST_F(BundledFontsTest, EachFileOnceInFolderOrderWithUpperCaseExtensionsAndHiddenFilesSkipped)
{
    if (!QFile::exists(kSystemFont))
        GTEST_SKIP() << "no DejaVu font installed";
    // One TrueType file serves under several names: finding goes by name alone, and B.OTF still
    // registers although its extension does not fit its contents.
    ASSERT_TRUE(place(kSystemFont, root.filePath(QStringLiteral("fonts/B.OTF"))));
    ASSERT_TRUE(place(kSystemFont, root.filePath(QStringLiteral("A.ttf"))));
    ASSERT_TRUE(place(kSystemFont, root.filePath(QStringLiteral(".hidden.ttf"))));
    write(root.filePath(QStringLiteral("fonts/readme.txt")), "not a font");

    // The root given twice still lists each file once.
    BundledFonts fonts({ this->fonts(), root.path(), root.path() });
    // B.OTF precedes A.ttf because the fonts folder is searched before the root; names do not
    // decide the order across folders. The text file and the dot file drop out.
    EXPECT_EQ(fonts.findFontFiles(),
        (QStringList { root.filePath(QStringLiteral("fonts/B.OTF")), root.filePath(QStringLiteral("A.ttf")) }));
    StderrCapture err;
    fonts.registerFonts();
    EXPECT_EQ(err.count(QStringLiteral("tolvane: registered font B.OTF")), 1);
    EXPECT_EQ(err.count(QStringLiteral("tolvane: registered font A.ttf")), 1);
    EXPECT_EQ(err.count(QStringLiteral("registered font")), 4); // two files, two channels
}

TEST_F(BundledFontsTest, ARefusedFileIsReportedAsUnknownAndTheNextIsStillRegistered)
{
    if (!QFile::exists(kSystemFont))
        GTEST_SKIP() << "no DejaVu font installed";
    // "OTTO" is the opening tag of an OpenType font with CFF outlines, so the file starts like a
    // font, but the 200 bytes after it are junk. It passes the search by name and fails only at
    // registration.
    write(root.filePath(QStringLiteral("fonts/A-damaged.otf")), QByteArray("OTTO") + QByteArray(200, '\x7f'));
    ASSERT_TRUE(place(kSystemFont, root.filePath(QStringLiteral("fonts/B-good.ttf"))));

    StderrCapture err;
    make().registerFonts();
    // The message names the file without its folder, and "unknown" stands where a reason would be.
    EXPECT_EQ(err.count(QStringLiteral("[fonts] error: font register failed A-damaged.otf: unknown")), 1) << err.text().toStdString();
    EXPECT_EQ(err.count(QStringLiteral("tolvane: font register failed A-damaged.otf: unknown")), 1);
    EXPECT_EQ(err.count(QStringLiteral("tolvane: registered font B-good.ttf")), 1);
}

TEST_F(BundledFontsTest, WithoutFontFilesTheFallbackIsReportedWithTheRelatedFamilies)
{
    StderrCapture err;
    BundledFonts fonts = make();
    fonts.registerFonts();
    const QString text = err.text();
    EXPECT_EQ(err.count(QStringLiteral("[fonts] error: tolvane: no .otf/.ttf found in bundle Resources (looked for Fonts/ and root)")), 1)
        << text.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("tolvane: no .otf/.ttf found in bundle Resources")), 2); // the log line holds it too
    // The two channels end this message in different words, so each is matched by its own full
    // text.
    EXPECT_EQ(err.count(QStringLiteral(
                  "[fonts] error: Departure Mono NOT available after registration — chrome will use system monospaced")),
        1);
    EXPECT_EQ(err.count(QStringLiteral("tolvane: Departure Mono NOT available after registration — using system monospaced fallback")), 1);
    // DejaVu Sans Mono is installed by setup and holds "Mono".
    EXPECT_TRUE(text.contains(QStringLiteral("tolvane: related fonts: ")));
    if (QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans Mono")))
        EXPECT_TRUE(text.contains(QStringLiteral("DejaVu Sans Mono")));
    EXPECT_FALSE(isChromeFaceAvailable());
    // Exactly one family: without the face, the fallback stands alone and the missing name is not
    // requested.
    EXPECT_EQ(chromeFont(11).families(), QStringList { QFontDatabase::systemFont(QFontDatabase::FixedFont).family() });

    // A second call does nothing and writes nothing.
    StderrCapture again;
    // The same object is asked again; even the error about missing files must not be repeated.
    fonts.registerFonts();
    EXPECT_TRUE(again.text().isEmpty()) << again.text().toStdString();
}

TEST_F(BundledFontsTest, TheAppLooksInItsFontsResourceThenItsRoot)
{
    if (!QFile::exists(kBundledFace))
        GTEST_SKIP() << "resources/fetched is missing: run scripts/setup";
    // The licence beside the font is no font file.
    EXPECT_EQ(BundledFonts::shared().findFontFiles(), QStringList { kBundledFace });
}

TEST_F(BundledFontsTest, MonospacedMeasuringFontsUseTheFaceAtAnyWeightElseTheFixedFaceAtTheWeight)
{
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // With the last argument false, the general interface font is used and keeps the weight asked
    // for.
    const QFont plainBold = FontMetrics::font(16, QFont::Bold, false);
    EXPECT_EQ(plainBold.pixelSize(), 16);
    EXPECT_EQ(plainBold.weight(), QFont::Bold);
    EXPECT_EQ(plainBold.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());

    // Without the face: the fixed-width face at the weight asked.
    const QFont monoBefore = FontMetrics::font(20, QFont::DemiBold, true);
    EXPECT_EQ(monoBefore.family(), fixed);
    EXPECT_EQ(monoBefore.weight(), QFont::DemiBold);
    // Repeating a request must give an equal font, whether it was kept or built anew.
    EXPECT_EQ(FontMetrics::font(20, QFont::DemiBold, true), monoBefore);

    // Placed only now, so the checks of the fallback above have already run when the font is
    // missing and the case skips.
    if (!place(kBundledFace, root.filePath(QStringLiteral("fonts/DepartureMono-Regular.otf"))))
        GTEST_SKIP() << "resources/fetched is missing: run scripts/setup";
    // Nothing reads this capture; it keeps the registration messages out of the test's own output.
    StderrCapture quiet;
    make().registerFonts();
    for (QFont::Weight weight : { QFont::Normal, QFont::DemiBold, QFont::Bold }) {
        const QFont mono = FontMetrics::font(21, weight, true);
        EXPECT_EQ(mono.family(), QStringLiteral("Departure Mono"));
        // The bundled file is the regular cut only. Requesting it as Normal leaves Qt no reason to
        // thicken the strokes artificially, so DemiBold and Bold come out as Normal too.
        EXPECT_EQ(mono.weight(), QFont::Normal);
        EXPECT_EQ(mono.pixelSize(), 21);
        EXPECT_FALSE(QFontInfo(mono).italic());
    }
}
