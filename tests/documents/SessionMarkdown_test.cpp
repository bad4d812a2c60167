/*
 * Checks the Markdown text of a session by comparing rendered strings with literal ones, with no
 * file read or written. The helpers build evenly spaced words and call the renderer with two fixed
 * dates, so each test varies just the model, sections, words and failure. Blank lines and the
 * final newline count, because nearly all comparisons are of the whole text.
 */
#include "documents/SessionMarkdown.h"

#include <gtest/gtest.h>

using namespace tolvane;
using SessionMarkdown::Section;

namespace {

QList<TimedWord> words(const QStringList& texts, double start = 1)
{
    QList<TimedWord> list;
    for (const QString& text : texts) {
        list.append(TimedWord { text, start, start + 0.3 });
        start += 0.5;
    }
    return list;
}

// Ends right after the Ended line, so a Model line can follow directly; other content brings its
// own blank line first. The dates must match those passed in render below.
const QString kHead = "# tolvane\n\nStarted: 2025-03-01 14:05:09\nEnded: 2025-03-01 14:05:30\n";

QString render(std::optional<QString> model, QList<Section> sections, QList<TimedWord> all = {},
    std::optional<QString> failure = std::nullopt)
{
    return SessionMarkdown::render("2025-03-01 14:05:09", "2025-03-01 14:05:30", model, sections, all, failure);
}

} // namespace

TEST(SessionMarkdown, WorkedExample)
{
    const Section section { 1, 7.4, "frames/01.png", words({ "open", "this", "menu" }), words({ "and", "pick", "save" }, 8) };
    EXPECT_EQ(render(QStringLiteral("M"), { section }),
        "# tolvane\n"
        "\n"
        "Started: 2025-03-01 14:05:09\n"
        "Ended: 2025-03-01 14:05:30\n"
        "Model: M\n"
        "\n"
        "## 1 \u00B7 0:07\n"
        "\n"
        "![1](frames/01.png)\n"
        "\n"
        "open this menu\n"
        "\n"
        "Closing note:\n"
        "\n"
        "and pick save\n");
}

TEST(SessionMarkdown, HeadAndTranscriptCases)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // An absent model drops its line, while an empty one keeps "Model: " with the trailing space.
    const Case cases[] = {
        { "no model, nothing else", render(std::nullopt, {}), kHead },
        { "empty model still gets its line", render(QString(), {}), kHead + "Model: \n" },
        { "transcript without sections", render(std::nullopt, {}, words({ "hello", " world " })),
            kHead + "\nhello world\n" },
        { "failure only", render(std::nullopt, {}, {}, QStringLiteral("The model is missing.")),
            kHead + "\nTranscription failed: The model is missing.\n" },
        { "empty failure adds nothing", render(std::nullopt, {}, {}, QString()), kHead },
        { "noise only is no transcript", render(std::nullopt, {}, words({ "[BLANK_AUDIO]" })), kHead },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text.toStdString(), c.expected.toStdString()) << c.name;
}

TEST(SessionMarkdown, SectionsShowHeadingsOnlyWithWords)
{
    // The heading number is the section's index, not its position: the third is 10. 59.9 s shows
    // as 0:59, cut rather than rounded.
    const QList<Section> sections {
        { 1, 3725, "frames/01.png", {}, {} },
        { 2, 59.9, "frames/02.png", words({ "this" }), {} },
        { 10, 61, "frames/10.png", {}, words({ "then", "save" }) },
    };
    // Top-level words never appear when there are sections.
    EXPECT_EQ(render(std::nullopt, sections, words({ "stray" }), QStringLiteral("x")),
        kHead
            + "\n"
              "![1](frames/01.png)\n\n"
              "## 2 \u00B7 0:59\n\n![2](frames/02.png)\n\nthis\n\n"
              "## 10 \u00B7 1:01\n\n![10](frames/10.png)\n\nClosing note:\n\nthen save\n\n"
              "Transcription failed: x\n");
    // The same 3725 s as above, now with a word so that the heading appears: 3600 + 2 * 60 + 5
    // gives 1:02:05.
    const QList<Section> late { { 1, 3725, "frames/01.png", words({ "hi" }), {} } };
    EXPECT_TRUE(render(std::nullopt, late).contains("## 1 \u00B7 1:02:05\n"));
}
