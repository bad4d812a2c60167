/*
 * Pins the values of the design tokens, so that a changed colour, size or font fails under the
 * token's name. Tables list each expected value beside its token, and a loop compares them. The
 * colour table goes through colorFromHex(), which has a test of its own against plain numbers. The
 * last test follows the generation counter of the kept fonts, which has to rise whenever something
 * the fonts depend on changes. A new token needs a row here to be covered.
 */
#include "design/DesignTokens.h"

#include "design/ChromeFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

struct TokenRow {
    // Shown only in failure messages, through SCOPED_TRACE; nothing looks a token up by it.
    const char* name;
    // Carries both values; resolve() picks one for the scheme passed in, so the rows do not depend
    // on the scheme the application is in.
    DynamicColor token;
    // Needs exactly six hex digits. colorFromHex() turns text it cannot read into the palette's
    // label colour instead of failing, so a typing slip here would compare against the wrong
    // colour.
    const char* light;
    const char* dark;
};

// Every colour token with the two values its table gives, as "#RRGGBB" texts.
const TokenRow kColours[] = {
    { "canvas", Ink::canvas, "#FFFFFF", "#2C2C2E" },
    { "ink", Ink::ink, "#000000", "#F2F2F2" },
    { "rule", Ink::rule, "#C0C0C0", "#4A4A4E" },
    { "wash", Ink::wash, "#F0F0F0", "#353538" },
    { "inkSecondary", Ink::inkSecondary, "#666666", "#A8A8AD" },
    { "inkTertiary", Ink::inkTertiary, "#999999", "#7A7A80" },
    { "listSelection", Ink::listSelection, "#E6E6E6", "#454548" },
    { "listHover", Ink::listHover, "#F0F0F0", "#3F3F42" },
    { "paper", Ink::paper, "#FFFFFF", "#3A3A3D" },
    { "cardFill", Ink::cardFill, "#FFFFFF", "#353538" },
    { "buttonFill", Ink::buttonFill, "#000000", "#F2F2F2" },
    { "buttonLabel", Ink::buttonLabel, "#FFFFFF", "#2C2C2E" },
    { "inkDimmed", Ink::inkDimmed, "#000000", "#A8A8AD" },
    { "border", Ink::border, "#000000", "#F2F2F2" },
    { "markFace", Ink::markFace, "#FFFFFF", "#3A3A3D" },
    { "markInk", Ink::markInk, "#000000", "#F2F2F2" },
    { "markBlock", Ink::markBlock, "#000000", "#F2F2F2" },
    { "markBlockText", Ink::markBlockText, "#FFFFFF", "#3A3A3D" },
    { "paneShadow", Ink::paneShadow, "#000000", "#F2F2F2" },
    { "black", Ink::black, "#000000", "#000000" },
    { "white", Ink::white, "#FFFFFF", "#FFFFFF" },
    { "red", Ink::red, "#ED1C24", "#ED1C24" },
    { "yellow", Ink::yellow, "#FFF200", "#FFF200" },
    { "green", Ink::green, "#22B14C", "#22B14C" },
    { "blue", Ink::blue, "#3F48CC", "#3F48CC" },
    { "cyan", Ink::cyan, "#00A2E8", "#00A2E8" },
    { "lime", Ink::lime, "#B5E61D", "#B5E61D" },
    { "tabRed", Ink::tabRed, "#ED1C24", "#FF5A5F" },
    { "tabPurple", Ink::tabPurple, "#A349A4", "#C46BC5" },
    { "tabBlue", Ink::tabBlue, "#3F48CC", "#6B73E0" },
    { "tabOrange", Ink::tabOrange, "#FF7F27", "#FF9A4D" },
    { "tabGreen", Ink::tabGreen, "#22B14C", "#3FD06A" },
    { "tabTeal", Ink::tabTeal, "#008080", "#2AA8A8" },
    { "tabPink", Ink::tabPink, "#FFAEC9", "#FFC0D6" },
    { "scrollTrack", Ink::scrollTrack, "#C3C3C3", "#66666B" },
    // Aliases give exactly their source's values.
    { "fieldFill", Ink::fieldFill, "#FFFFFF", "#3A3A3D" },
    { "keycapFace", Ink::keycapFace, "#FFFFFF", "#3A3A3D" },
    { "stripCellFill", Ink::stripCellFill, "#FFFFFF", "#3A3A3D" },
    { "stripCellInk", Ink::stripCellInk, "#000000", "#F2F2F2" },
    { "recording", Ink::recording, "#ED1C24", "#ED1C24" },
    { "success", Ink::success, "#22B14C", "#22B14C" },
    { "danger", Ink::danger, "#ED1C24", "#ED1C24" },
};

} // namespace

TEST(DesignTokens, EveryColourTokenHasItsLightAndDarkValue)
{
    for (const auto& row : kColours) {
        SCOPED_TRACE(row.name);
        // For example, canvas in dark is "#2C2C2E", which reads as red 44, green 44, blue 46.
        EXPECT_EQ(row.token.resolve(ColorScheme::light), colorFromHex(QString::fromLatin1(row.light)));
        EXPECT_EQ(row.token.resolve(ColorScheme::dark), colorFromHex(QString::fromLatin1(row.dark)));
        // Six digits carry no alpha, so every token in the table has to be fully opaque.
        EXPECT_EQ(row.token.resolve(ColorScheme::dark).alpha(), 255);
    }
    // Checked while compiling, so a broken alias stops the build. Comparing whole tokens covers
    // both schemes at once, and it needs the tokens to stay constant expressions.
    static_assert(Ink::fieldFill == Ink::paper && Ink::stripCellInk == Ink::ink && Ink::danger == Ink::red);
}

TEST(DesignTokens, PlainColoursAndMetrics)
{
    // These colours do not adapt: they convert straight to QColor without a scheme, and the light
    // and dark pairs are separate constants.
    EXPECT_EQ(QColor(Ink::checkerLightA), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(QColor(Ink::checkerLightB), QColor(0xD4, 0xD4, 0xD4));
    EXPECT_EQ(QColor(Ink::checkerDarkA), QColor(0x8E, 0x8E, 0x93));
    EXPECT_EQ(QColor(Ink::checkerDarkB), QColor(0x5C, 0x5C, 0x60));

    // Each entry holds the name, then the token's value and the expected one. Some numbers hang
    // together: the 14 of scrollGutter is the 10 of scrollRailWidth plus the 4 of scrollGap.
    const std::pair<const char*, std::pair<qreal, qreal>> metrics[] = {
        { "cardRadius", { Ink::cardRadius, 2 } }, { "tileRadius", { Ink::tileRadius, 2 } },
        { "controlRadius", { Ink::controlRadius, 2 } }, { "fieldRadius", { Ink::fieldRadius, 2 } },
        { "keycapRadius", { Ink::keycapRadius, 2 } }, { "lineWidth", { Ink::lineWidth, 2 } },
        { "paneDepth", { Ink::paneDepth, 3 } }, { "space4", { Ink::space4, 4 } }, { "space8", { Ink::space8, 8 } },
        { "space12", { Ink::space12, 12 } }, { "space16", { Ink::space16, 16 } }, { "space24", { Ink::space24, 24 } },
        { "space32", { Ink::space32, 32 } }, { "tabHeight", { Ink::tabHeight, 30 } }, { "tabGap", { Ink::tabGap, 6 } },
        { "pageTopPadding", { Ink::pageTopPadding, 28 } }, { "pageSidePadding", { Ink::pageSidePadding, 36 } },
        { "pageBottomPadding", { Ink::pageBottomPadding, 36 } }, { "pageMaxWidth", { Ink::pageMaxWidth, 920 } },
        { "statusBarHeight", { Ink::statusBarHeight, 32 } }, { "titleStripHeight", { Ink::titleStripHeight, 40 } },
        { "scrollRailWidth", { Ink::scrollRailWidth, 10 } }, { "scrollThumbMinLength", { Ink::scrollThumbMinLength, 24 } },
        { "checkerCell", { Ink::checkerCell, 2 } }, { "scrollGap", { Ink::scrollGap, 4 } },
        { "scrollGutter", { Ink::scrollGutter, 14 } }, { "cardLineWidth", { Ink::cardLineWidth, 2 } },
        { "tileLineWidth", { Ink::tileLineWidth, 2 } }, { "chromePaneDepth", { Ink::chromePaneDepth, 3 } },
        { "sectionSpacing", { Ink::sectionSpacing, 32 } }, { "sectionInnerSpacing", { Ink::sectionInnerSpacing, 12 } },
        { "labelSpacing", { Ink::labelSpacing, 8 } }, { "rowPaddingH", { Ink::rowPaddingH, 16 } },
        { "rowPaddingV", { Ink::rowPaddingV, 12 } }, { "tilePadding", { Ink::tilePadding, 24 } },
        { "cardPadding", { Ink::cardPadding, 16 } },
    };
    // Exact comparison is fine although these are floating-point values, because small whole
    // numbers are represented exactly.
    for (const auto& [name, values] : metrics)
        EXPECT_EQ(values.first, values.second) << name;
}

TEST(DesignTokens, ColorFromHexReadsSixDigitsAndGivesTheLabelColourOtherwise)
{
    const QColor red = colorFromHex(u"#ED1C24");
    // QColor's equality also compares the colour model, so a result in another model would differ
    // from an RGB colour that looks the same.
    EXPECT_EQ(red.spec(), QColor::Rgb);
    // Worked by hand and not through another parser: ED is 14 × 16 + 13 = 237, 1C is 28 and 24 is
    // 36; alpha is filled in as 255.
    EXPECT_EQ(std::make_tuple(red.red(), red.green(), red.blue(), red.alpha()), std::make_tuple(237, 28, 36, 255));
    // White space around the text is ignored, lower-case digits count, and the next line shows
    // that the hash may be left out.
    EXPECT_EQ(colorFromHex(u" #2c2c2e\n"), QColor(0x2C, 0x2C, 0x2E));
    EXPECT_EQ(colorFromHex(u"2C2C2E"), QColor(0x2C, 0x2C, 0x2E));

    // Read from the live palette and not written as a constant, since other tests in the same
    // process may have changed the application's palette.
    const QColor label = QGuiApplication::palette().color(QPalette::WindowText);
    // Refused in turn: a second hash, the three-digit short form, eight digits, a letter beyond F,
    // and texts with no digits left once the hash or the spaces are gone.
    for (const char16_t* bad : { u"##2C2C2E", u"#FFF", u"#FF00FF00", u"#GG0000", u"", u"#", u"  " }) {
        // parseHexColor() reports a refusal as an empty optional. colorFromHex() hides it behind
        // the label colour, which a valid text could also give, so both are checked.
        EXPECT_FALSE(parseHexColor(bad).has_value()) << QString::fromUtf16(bad).toStdString();
        EXPECT_EQ(colorFromHex(bad), label);
    }
}

TEST(DesignTokens, WindowBackgroundIsTheCanvasOfTheScheme)
{
    // The scheme is passed in, so the answer does not depend on the application's present
    // appearance.
    EXPECT_EQ(windowBackgroundColor(ColorScheme::dark), QColor(0x2C, 0x2C, 0x2E));
    EXPECT_EQ(windowBackgroundColor(ColorScheme::light), QColor(0xFF, 0xFF, 0xFF));
}

TEST(DesignTokens, FontTokensAreChromeOrFixedWidthAtTheirPixelSizes)
{
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // Each entry holds the name, the font, its pixel size, and whether it is a chrome font; the
    // two with false use the fixed-width face alone.
    const std::tuple<const char*, QFont, int, bool> fonts[] = {
        { "display", InkFont::display(), 22, true }, { "label", InkFont::label(), 11, true },
        { "title", InkFont::title(), 13, true }, { "hero", InkFont::hero(), 28, true },
        { "statusBar", InkFont::statusBar(), 11, true }, { "button", InkFont::button(), 11, true },
        { "value", InkFont::value(), 12, true }, { "keycapCompact", InkFont::keycapCompact(), 11, true },
        { "badge", InkFont::badge(), 11, true }, { "tab", InkFont::tab(), 11, true }, { "small", InkFont::small(), 11, true },
        { "pageTitle", InkFont::pageTitle(), 22, true }, { "caption", InkFont::caption(), 11, true },
        { "metric", InkFont::metric(), 28, true }, { "rowTitle", InkFont::rowTitle(), 13, true },
        { "buttonLarge", InkFont::buttonLarge(), 13, true }, { "keycap", InkFont::keycap(), 13, true },
        { "menuPanel", InkFont::menuPanel(), 11, true }, { "mono13", InkFont::mono13(), 13, false },
        { "mono11", InkFont::mono11(), 11, false },
    };
    for (const auto& [name, font, px, chrome] : fonts) {
        SCOPED_TRACE(name);
        // pixelSize() gives -1 for a font set in points, so this also proves that the tokens are
        // sized in pixels.
        EXPECT_EQ(font.pixelSize(), px);
        EXPECT_FALSE(font.italic());
        EXPECT_EQ(font.weight(), QFont::Normal);
        // The chrome face leads, with the fixed-width face behind it for what it lacks.
        EXPECT_EQ(font.families().constLast(), fixed);
        // Two families are expected only for a chrome token while the face is available. The label
        // font then lists the face and the fixed-width family, while mono13 lists one in either
        // case.
        EXPECT_EQ(font.families().size(), chrome && isChromeFaceAvailable() ? 2 : 1);
    }
}

// Tokens are built once and kept; what the fonts depend on changing drops them: a theme change
// (the system's fonts change with it), an application font change, fonts added to the database.
TEST(DesignTokens, KeptFontsAreDroppedWhenTheFontsChange)
{
    const QFont first = InkFont::label();
    // Read after the first request, so that building the font cannot be mistaken for a later
    // change.
    const quint64 start = fontGeneration();
    EXPECT_EQ(InkFont::label(), first);
    // Asking again for a kept font must leave the counter alone; otherwise the rises below would
    // prove nothing.
    EXPECT_EQ(fontGeneration(), start);

    QWindow window;
    QEvent theme(QEvent::ThemeChange);
    // sendEvent() delivers before it returns, so the counter can be read at once, and the window
    // need not be shown.
    QCoreApplication::sendEvent(&window, &theme);
    const quint64 afterTheme = fontGeneration();
    // Only a rise is required, not a step of one, since a single change may be noticed more than
    // once. Each check compares with the reading just before it, so every cause has to raise the
    // counter by itself.
    EXPECT_GT(afterTheme, start);

    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    const quint64 afterAppFont = fontGeneration();
    EXPECT_GT(afterAppFont, afterTheme);

    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    // addApplicationFont() returns -1 when it fails. The counter is checked only if the font was
    // really added, so a machine without this file still passes.
    if (QFile::exists(dejavu) && QFontDatabase::addApplicationFont(dejavu) >= 0)
        EXPECT_GT(fontGeneration(), afterAppFont);
    // Equality is by value: the label font does not take its family from the application font set
    // above, so dropping the kept copy changes nothing a caller can see.
    EXPECT_EQ(InkFont::label(), first); // the same request builds the same font again
}
