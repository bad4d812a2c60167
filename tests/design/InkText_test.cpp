#include "design/InkText.h"

#include "support/Looks.h"

#include <QFontMetricsF>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkTextTest : public LooksTest {};

} // namespace

// A text held to a number of lines breaks inside a word too long for a line, cuts the last line
// and asks for no more width than it is given, however long the word.
TEST_F(InkTextTest, AtMostSoManyLinesWhateverTheWords)
{
    const QFont font = InkFont::mono11();
    const qreal width = 20.5 * QFontMetricsF(font).horizontalAdvance(u'n');
    const struct {
        QString text;
        int lines;
        QStringList expected; // empty: only the count and the cut are checked
        int count;
        bool cut;
    } cases[] = {
        { "short", 2, { "short" }, 1, false },
        { "Downloading " + QString(60, u'v') + "\u2026", 2, {}, 2, true },
        { QString(30, u'n'), 2, { QString(20, u'n'), QString(10, u'n') }, 2, false },
        { QString(300, u'n'), 1, {}, 1, true },
        { "two words", 1, { "two words" }, 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(30).toStdString());
        const ElidedLines laid = elidedLines(c.text, font, width, c.lines);
        EXPECT_EQ(laid.lines.size(), c.count);
        EXPECT_EQ(laid.cut, c.cut);
        if (!c.expected.isEmpty())
            EXPECT_EQ(laid.lines, c.expected);
        for (const QString& line : laid.lines)
            EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), width + 0.5);
        if (c.cut)
            EXPECT_TRUE(laid.lines.last().endsWith(u'\u2026'));
    }

    InkText text(QString(300, u'n'), font, Ink::ink, true);
    text.setMaximumLines(2);
    EXPECT_EQ(text.minimumSizeHint().width(), 0);
    text.resize(int(width), text.heightForWidth(int(width)));
    EXPECT_TRUE(text.isCut());
    EXPECT_EQ(text.toolTip(), text.text()) << "the whole text while it is cut";
    EXPECT_EQ(text.height(), int(std::ceil(QFontMetricsF(font).height() + QFontMetricsF(font).lineSpacing())));
    text.setText("short");
    EXPECT_FALSE(text.isCut());
    EXPECT_TRUE(text.toolTip().isEmpty());
}
