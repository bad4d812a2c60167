#include "speech/TranscriptCleanup.h"
#include "support/PlainCleanup.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>
#include <random>

using namespace tolvane;

namespace {

QList<TimedWord> wordsOf(const QStringList& texts)
{
    QList<TimedWord> words;
    for (qsizetype i = 0; i < texts.size(); ++i)
        words.append({ texts[i], double(i), double(i) + 0.5 });
    return words;
}

QStringList textsOf(const QList<TimedWord>& words)
{
    QStringList texts;
    for (const auto& w : words)
        texts << w.text;
    return texts;
}

} // namespace

TEST(TranscriptCleanup, CleansTranscriptText)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "Hello [Music] world", "Hello world" },
        { "(laughs) ok", "ok" },
        { "[BLANK_AUDIO]", "" },
        { "[Speaker 1] hi", "[Speaker 1] hi" },
        { "one BLANK_AUDIO two", "one two" },
        { "one blank_audio two", "one two" },
        { "one NO_SPEECH two", "one two" },
        { "one BLANK_AUDIOS two", "one BLANK_AUDIOS two" },
        { "the blank audio tape", "the blank audio tape" },
        { "NO_SPEECH", "" },
        { "\u266A \u266A\u266A  \u266B", "" },
        { "la \u2669 la", "la \u2669 la" }, // the quarter note is not in the text-level class
        { "\u266DHello\u266A world", "Hello world" },
        { "[a [music] b]", "[a b]" },
        { "  Hello\n\tworld  ", "Hello world" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanTranscriptText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TranscriptCleanup, TellsNoiseTagsFromOtherBracketedText)
{
    for (const char* noise : { " Silence ", "MUSIC PLAYING", "soft music", "music intensifies", "non-English speech",
             "no-speech", "door slamming", "keyboard clicking", "keyboard clacks", "", "\u266A", "AB_C", "Blank-Audio." })
        EXPECT_TRUE(isNoiseTag(QString::fromUtf8(noise))) << noise;
    for (const char* speech : { "keyboard typing", "typing sounds", "Speaker 1", "musical", "\u266A \u2669x" })
        EXPECT_FALSE(isNoiseTag(QString::fromUtf8(speech))) << speech;
}

TEST(TranscriptCleanup, StripsOnlyNoiseGroupsAndTheFirstCloserEndsAGroup)
{
    EXPECT_EQ(stripNoiseGroups("[a [music] b]", '[', ']'), "[a  b]");
    EXPECT_EQ(stripNoiseGroups("a (laughs) b (c) d (", '(', ')'), "a  b (c) d (");
    EXPECT_EQ(stripNoiseGroups("", '[', ']'), "");
}

TEST(TranscriptCleanup, DropsNoiseWords)
{
    const struct {
        QStringList in;
        QStringList kept;
    } cases[] = {
        { { "[", "Music", "]" }, {} },
        { { "[", "Speaker", "]" }, { "[", "Speaker", "]" } },
        { { "(", "hi" }, { "(", "hi" } },
        { { "[", "]" }, {} },
        { { "a", "(", "door", "slamming", ")", "b" }, { "a", "b" } },
        { { "[Music]", "(coughs)", "[Speaker 1]" }, { "[Speaker 1]" } },
        { { "NO_SPEECH", "AB_C", "NO", "No_Speech" }, { "NO", "No_Speech" } },
        { { "blank-audio", "about the blank audio track" }, { "about the blank audio track" } },
        { { "\u2669\u2669", "\u266A", "la\u2669" }, { "la\u2669" } },
        // Counted in characters and tested scalar by scalar: a capital outside the BMP is one letter.
        { { "\U0001D400_B", "\U0001D400_BC", "\u01C5_AB" }, { "\U0001D400_B" } },
        { { "  ", "x" }, { "  ", "x" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(textsOf(cleanTimedWords(wordsOf(c.in))), c.kept) << c.in.join('|').toStdString();
}

TEST(TranscriptCleanup, KeptWordsAreHandedBackUnchanged)
{
    const QList<TimedWord> words { { " hi ", 0.25, 0.5 }, { "[Music]", 0.5, 1 }, { "there\n", 1.5, 1.75 } };
    const QList<TimedWord> expected { words[0], words[2] };
    EXPECT_EQ(cleanTimedWords(words), expected);
}

TEST(TranscriptCleanup, OnlyTheChosenBracketKindNests)
{
    const auto words = wordsOf({ "[", "[", "a", "]", "]" });
    EXPECT_EQ(closingBracketIndex(words, 0, BracketKind::square), 4);
    EXPECT_EQ(closingBracketIndex(words, 1, BracketKind::square), 3);
    EXPECT_EQ(closingBracketIndex(wordsOf({ "(", "[", ")", "]" }), 0, BracketKind::round), 2);
    EXPECT_EQ(closingBracketIndex(wordsOf({ "(", "a" }), 0, BracketKind::round), std::nullopt);
}

TEST(TranscriptCleanup, WholeTextNoiseAndMarkers)
{
    EXPECT_TRUE(isWholeTextNoise(" [MUSIC] "));
    EXPECT_TRUE(isWholeTextNoise("blank_audio"));
    EXPECT_FALSE(isWholeTextNoise("the blank audio"));
    EXPECT_FALSE(isWholeTextNoise("   "));
    EXPECT_TRUE(isMarkerToken("AB_CD"));
    EXPECT_FALSE(isMarkerToken("AB_c"));
    EXPECT_EQ(normalizeNoiseText("  Non-English_speech., "), "non english speech");
    EXPECT_EQ(bracketedInnerText("[ x ]"), " x ");
    EXPECT_EQ(bracketedInnerText("["), std::nullopt);
    EXPECT_EQ(bracketedInnerText("[x)"), std::nullopt);
}

TEST(TranscriptCleanup, BracketGroupsAreJudgedAsTheirJoinedInsides)
{
    // Pieces that make or unmake a tag across words: both kinds of bracket, phrases, the sought
    // words, notes, capitals with underscores, dots and dashes that vanish in normalizing,
    // a letter whose lower case is longer, white space of both kinds.
    const QStringList pieces { "[", "]", "(", ")", "[", "]", "music", "Music", "blank", "audio", "clack", "keyboard",
        "click", "type", "soft", "no", "speech", "AB_C", "A_", "B", "\u266A", "\u2669", "x", "Hi", ".", "-", "_", " ",
        "\t", "\u0130", "[music]", "music.", "non-English", "blank_audio", "\U0001D400" };
    std::mt19937 rng(4109);
    for (int round = 0; round < 3000; ++round) {
        QStringList texts;
        const int count = int(rng() % 12);
        for (int k = 0; k < count; ++k) {
            QString piece = pieces[rng() % pieces.size()];
            if (rng() % 6 == 0) // glued to the next piece, or padded
                piece += rng() % 2 ? pieces[rng() % pieces.size()] : QStringLiteral(" ");
            texts << piece;
        }
        const auto words = wordsOf(texts);
        ASSERT_EQ(textsOf(cleanTimedWords(words)), textsOf(test::cleanWordsPlainly(words))) << texts.join('|').toStdString();
        const QString text = texts.join(rng() % 2 ? "" : " ");
        ASSERT_EQ(stripNoiseGroups(text, '[', ']'), test::stripGroupsPlainly(text, '[', ']')) << text.toStdString();
        ASSERT_EQ(stripNoiseGroups(text, '(', ')'), test::stripGroupsPlainly(text, '(', ')')) << text.toStdString();
    }
}

TEST(TranscriptCleanup, LongBracketRunsAreCleanedInOnePass)
{
    // An engine stuck on one token: openers without closers, and deep nesting around a tag.
    // Walking to the closer from every opener took minutes on these.
    const qsizetype n = 100'000;
    QStringList open(n, QStringLiteral("["));
    EXPECT_EQ(cleanTimedWords(wordsOf(open + QStringList { "hi" })).size(), n + 1);

    QStringList nested = QStringList(n, QStringLiteral("[")) + QStringList { "music" } + QStringList(n, QStringLiteral("]"));
    const QStringList kept = textsOf(cleanTimedWords(wordsOf(nested)));
    EXPECT_EQ(kept, QStringList(n - 1, QStringLiteral("[")) + QStringList(n - 1, QStringLiteral("]")));

    const QString text = QString(n, u'[') + QStringLiteral("music]") + QString(n, u'(') + QStringLiteral("x");
    EXPECT_EQ(cleanTranscriptText(text), QString(n - 1, u'[') + QString(n, u'(') + QStringLiteral("x"));
}

// Characters counted on a text's beginning alone end where a count over the whole text puts them,
// also where a long character (marks, joined pictures, a modifier outside the BMP) runs past the
// beginning looked at first.
TEST(TranscriptCleanup, CharactersCountedOnTheBeginningEndWhereTheWholeTextPutsThem)
{
    const auto endCountedWhole = [](const QString& text, qsizetype count) -> qsizetype {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype seen = 0;
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
            if (++seen == count)
                return at;
        return -1;
    };
    const QStringList pieces { "a", "e", QString(QChar(0x0301)), QString::fromUtf8("\U0001F3FB"), QString(QChar(0x200D)),
        QString::fromUtf8("\U0001F468"), QString::fromUtf8("\U0001F1E9"), "\r", "\n", QString(QChar(0xD800)),
        QString(QChar(0xDC00)) };
    std::mt19937 rng(4109);
    for (int round = 0; round < 400; ++round) {
        QString text;
        const int count = int(rng() % 200);
        for (int k = 0; k < count; ++k) {
            // Runs of marks make characters tens of code units long.
            const QString& piece = pieces[rng() % pieces.size()];
            text += piece.repeated(piece.size() == 1 && piece[0] == QChar(0x0301) ? int(rng() % 60) : 1);
        }
        for (const qsizetype n : { 1, 2, 4, 89, 91 })
            ASSERT_EQ(endOfCharacters(text, n), endCountedWhole(text, n)) << "round " << round << ", " << n << " characters";
    }
}

// White space of every kind the former pattern \s took (with Unicode properties) collapses to one
// space, nothing else does, and runs longer than a stride of the walk stay whole.
TEST(TranscriptCleanup, WhiteSpaceCollapsesAsThePatternDidOverLongTexts)
{
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const auto collapsedByThePattern = [](const QString& text) { return text.split(space, Qt::SkipEmptyParts).join(u' '); };
    for (char16_t c = 1; c < 0xD800; ++c) {
        if (c == u'[' || c == u']' || c == u'(' || c == u')' || (c >= 0x266A && c <= 0x266D))
            continue; // brackets and notes are the clean-up's own
        const QString text = QStringLiteral("a") + QChar(c) + QChar(c) + QStringLiteral("b");
        ASSERT_EQ(cleanTranscriptText(text), collapsedByThePattern(text)) << "U+" << std::hex << int(c);
    }

    const QStringList pieces { "word", QString(70'000, u'x'), " ", "\t\n", QString(QChar(0x3000)), QString(QChar(0x180E)),
        QString(QChar(0x85)), QString(QChar(0xA0)), QString(QChar(0x200B)) };
    std::mt19937 rng(4109);
    for (int round = 0; round < 20; ++round) {
        QString text;
        while (text.size() < 300'000)
            text += pieces[rng() % pieces.size()];
        ASSERT_EQ(cleanTranscriptText(text), collapsedByThePattern(text)) << "round " << round;
    }
}
