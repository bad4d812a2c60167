/*
 * Checks timed words and their grouping under time marks. Lists of words are joined into clean
 * text, compared, and written to and read from JSON, where one bad entry rejects the whole list.
 * The aligner then takes words, marks and an end time and returns one group per mark, with the
 * words after the last mark kept as that group's closing note. Small helpers turn lists of start
 * times into words and back, so the grouping cases can be written as plain numbers.
 */
#include "app/DecodingError.h"
#include "speech/Aligner.h"
#include "speech/TimedWord.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;

TEST(TimedWord, JoinedTextTrimsDropsEmptiesAndCleans)
{
    EXPECT_EQ(TimedWord::joinedText({ { "  Hello", 0, 1 }, { "", 1, 1 }, { "world  ", 1, 2 } }), "Hello world");
    // The tag is spread over three words, so it can only be recognised across word borders, while
    // the marker sits inside a word whose remaining text must survive.
    EXPECT_EQ(TimedWord::joinedText({ { "Hello", 0, 1 }, { "[", 1, 1 }, { "Music", 1, 2 }, { "]", 2, 2 },
                  { "there BLANK_AUDIO", 2, 3 } }),
        "Hello there");
    EXPECT_EQ(TimedWord::joinedText({}), "");
}

TEST(TimedWord, EqualityTreatsNaNAsUnequalExceptForTheSameStoredList)
{
    const double nan = std::nan("");
    const QList<TimedWord> a { { "x", nan, 1 } };
    const QList<TimedWord> shared = a;
    QList<TimedWord> copy = a;
    // QList shares its storage between copies until one is changed. Without this call the copy
    // would still share it and compare equal like the one above, despite the NaN.
    copy.detach();
    EXPECT_TRUE(TimedWord::arraysEqual(a, shared));
    EXPECT_FALSE(TimedWord::arraysEqual(a, copy));

    const QList<TimedWord> b { { "x", 0, 1 }, { "y", 1, 2 } };
    EXPECT_TRUE(TimedWord::arraysEqual(b, QList<TimedWord> { { "x", 0, 1 }, { "y", 1, 2 } }));
    EXPECT_FALSE(TimedWord::arraysEqual(b, QList<TimedWord> { { "x", 0, 1 }, { "y", 1, 2.5 } }));
    EXPECT_FALSE(TimedWord::arraysEqual(b, QList<TimedWord> { { "x", 0, 1 }, { "Y", 1, 2 } }));
    EXPECT_FALSE(TimedWord::arraysEqual(b, QList<TimedWord> { { "x", 0, 1 } }));
}

TEST(TimedWord, StoredFormRoundTripsAndRejectsIncompleteWords)
{
    const QList<TimedWord> words { { " hi", 0.25, 0.5 }, { "there", 1, 1.75 } };
    const QJsonArray stored = TimedWord::listToJson(words);
    // QJsonObject returns its keys sorted, so this order says nothing about the order of writing.
    EXPECT_EQ(stored[0].toObject().keys(), (QStringList { "end", "start", "text" }));
    // The leading space of " hi" must survive, as storing does not trim. The times are exact
    // binary fractions, so exact comparison holds.
    EXPECT_EQ(TimedWord::listFromJson(stored), words);

    const auto read = [](const char* json) { return TimedWord::listFromJson(QJsonDocument::fromJson(json).array()); };
    // The first word is complete, yet the call throws instead of returning a shortened list.
    EXPECT_THROW(read(R"([{"text":"a","start":0,"end":1},{"text":"b","start":1}])"), DecodingError);
    // A numeric string is not converted to a number.
    EXPECT_THROW(read(R"([{"text":"a","start":"0","end":1}])"), DecodingError);
    EXPECT_THROW(read(R"([{"text":1,"start":0,"end":1}])"), DecodingError);
    EXPECT_THROW(read(R"([7])"), DecodingError);
    EXPECT_THROW(TimedWord::listFromJson(QJsonValue(QJsonObject {})), DecodingError);
}

namespace {

QList<double> startsOf(const QList<TimedWord>& words)
{
    QList<double> starts;
    for (const auto& w : words)
        starts << w.start;
    return starts;
}

QList<TimedWord> wordsStarting(const QList<double>& starts)
{
    QList<TimedWord> words;
    for (double s : starts)
        words.append({ QString::number(s), s, s + 0.2 });
    return words;
}

} // namespace

TEST(Aligner, FilesWordsUnderMarksAndTheClosingNote)
{
    // A group takes the starts after the previous mark up to and including its own. With marks 2.0
    // and 3.0, start 2.0 goes to the first group, 2.5 to the second and 4.0 to the closing note.
    // With marks 3.0 and 2.0, start 2.5 fits the first group, nothing fits the second, and 2.5
    // also lies after the last mark, so it appears twice.
    const struct {
        const char* name;
        QList<double> starts;
        QList<double> marks;
        double end;
        QList<QList<double>> groups; // starts per group
        QList<double> closing;
    } cases[] = {
        { "a word at a mark belongs to it", { 1.0, 5.0, 7.0, 10.04 }, { 5.0 }, 10.0, { { 1.0, 5.0 } }, { 7.0, 10.04 } },
        { "tail limit is end + 0.05", { 10.06, 10.03 }, { 5.0 }, 10.0, { {} }, { 10.03 } },
        { "two groups", { 0.5, 2.0, 2.5, 4.0 }, { 2.0, 3.0 }, 5.0, { { 0.5, 2.0 }, { 2.5 } }, { 4.0 } },
        { "marks out of order", { 2.5 }, { 3.0, 2.0 }, 5.0, { { 2.5 }, {} }, { 2.5 } },
        { "a mark after end + 0.001", { 4.0, 5.0005, 5.002 }, { 6.0 }, 5.0, { { 4.0, 5.0005 } }, {} },
        { "sorted inside groups", { 3.0, 1.0, 2.0 }, { 4.0 }, 5.0, { { 1.0, 2.0, 3.0 } }, {} },
    };
    for (const auto& c : cases) {
        const auto groups = Aligner::align(wordsStarting(c.starts), c.marks, c.end);
        // Fatal, because the loop indexes the expected groups by the same position.
        ASSERT_EQ(groups.size(), c.marks.size()) << c.name;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(startsOf(groups[i].words), c.groups[i]) << c.name << " group " << i;
            if (i + 1 < groups.size()) {
                EXPECT_TRUE(groups[i].closingNote.isEmpty()) << c.name;
            }
        }
        EXPECT_EQ(startsOf(groups.last().closingNote), c.closing) << c.name;
    }
}

TEST(Aligner, NoMarksNoGroupsAndEqualStartsOrderByEnd)
{
    // With no mark there is no group to hold a closing note, so the word is not returned.
    EXPECT_TRUE(Aligner::align(wordsStarting({ 1.0 }), {}, 5.0).isEmpty());

    // The three starts are equal, so the ends decide: 1.5, 1.5, then 2.0. "short" stays ahead of
    // "first" because it came first in the input.
    const QList<TimedWord> words { { "long", 1.0, 2.0 }, { "short", 1.0, 1.5 }, { "first", 1.0, 1.5 } };
    const auto groups = Aligner::align(words, { 3.0 }, 5.0);
    const QList<TimedWord> expected { words[1], words[2], words[0] }; // stable among equals
    EXPECT_EQ(groups[0].words, expected);
    EXPECT_EQ(groups[0], (Aligner::Group { expected, {} }));
}
