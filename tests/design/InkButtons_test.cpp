/*
 * Draws the ink buttons and backgrounds into images and compares sizes, single pixels and hover
 * state with the design tokens. A widget is first resized to its size hint, then everyLook calls
 * the test body with a scheme and a pixel ratio, and colours are resolved for that scheme before
 * comparing. Sample points are in logical units, so the same point serves each ratio. The hover
 * tests need a shown, exposed window, because simulated mouse moves drive the fade, and they wait
 * for its progress to reach an end before they look at pixels.
 */
#include "design/InkButtons.h"

#include "design/ChromeFont.h"
#include "support/Looks.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <cmath>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkButtonsTest : public LooksTest {};

// Rounds the text's advance up to a whole pixel. The tiny subtraction absorbs floating-point
// noise: an advance of 40.0000000001 gives 40, not 41, while 40.2 still gives 41.
int textWidth(const QFont& font, const QString& text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text) - 1e-9));
}

} // namespace

TEST_F(InkButtonsTest, PrimaryButtonSizesColoursAndPress)
{
    // One row per look of the button. padding is for one side, so the width check below counts it
    // twice: 30 in all for the large button, 22 for the small one.
    struct Case {
        bool large;
        bool enabled;
        int height;
        qreal padding;
        qreal fontPx;
    };
    for (const Case& c : { Case { true, true, 30, 15, 13 }, Case { false, true, 24, 11, 11 },
             Case { false, false, 24, 11, 11 } }) {
        SCOPED_TRACE(testing::Message() << "large " << c.large << " enabled " << c.enabled);
        // With RetroLift::none the button reserves no room for rising, so its height is exactly
        // the face's. The same large button with upLeft is one pixel taller, as a later test
        // checks.
        InkPrimaryButton button(QStringLiteral("Continue"), c.large, c.enabled, RetroLift::none);
        EXPECT_EQ(button.labelFont().pixelSize(), int(c.fontPx));
        const int labelWidth = textWidth(button.labelFont(), QStringLiteral("Continue"));
        EXPECT_NEAR(button.sizeHint().width(), labelWidth + 2 * c.padding, 1);
        EXPECT_EQ(button.sizeHint().height(), c.height);
        button.resize(button.sizeHint());
        everyLook([&](ColorScheme scheme, qreal ratio) {
            const QColor fill = (c.enabled ? Ink::buttonFill : Ink::wash).resolve(scheme);
            const QColor outline = (c.enabled ? Ink::border : Ink::inkTertiary).resolve(scheme);
            for (bool down : { false, true }) {
                button.setDown(down);
                const QImage image = renderWidget(button, ratio);
                if (!down)
                    saveGallery(onBackground(image, Ink::paper.resolve(scheme)),
                        QStringLiteral("InkPrimaryButton-%1-%2-%3")
                            .arg(c.large ? "large" : "small", c.enabled ? "enabled" : "disabled", look(scheme, ratio)));
                // Pressing fades the whole drawing: 0.88 * 255 is 224.4, rounded to 224. The
                // checks on it allow 2 either way.
                const int alpha = down ? qRound(0.88 * 255) : 255;
                // Half a pixel below the top lies in the outline, away from the rounded corners.
                const QColor edge = pixelAt(image, { button.width() / 2.0, 0.5 });
                // Three pixels in from both sides is past the 2-pixel outline and still inside the
                // padding, so no letter of the label can colour the sample.
                const QColor inside = pixelAt(image, { 3, 3 });
                EXPECT_NEAR(edge.alpha(), alpha, 2);
                EXPECT_NEAR(inside.alpha(), alpha, 2);
                // Dimmed, not recoloured.
                EXPECT_TRUE(near(QColor(inside.red(), inside.green(), inside.blue()), fill, 3));
                // Exact colours are compared only at rest. A translucent pixel loses a little
                // precision in its colour channels, which is why the check for both states above
                // allows a difference of 3.
                if (!down) {
                    EXPECT_EQ(edge, outline);
                    EXPECT_EQ(pixelAt(image, { 1.5, c.height / 2.0 }), outline); // 2-pt outline
                    EXPECT_EQ(inside, fill);
                }
            }
            button.setDown(false);
        });
    }
}

TEST_F(InkButtonsTest, PrimaryHoverFollowsTheLookNotTheWidget)
{
    QWidget window;
    window.resize(300, 100);
    auto* lifting = new InkPrimaryButton(QStringLiteral("Go"), false, true, RetroLift::upLeft, &window);
    auto* dim = new InkPrimaryButton(QStringLiteral("Wait"), false, false, RetroLift::upLeft, &window);
    lifting->setGeometry(QRect(QPoint(20, 20), lifting->sizeHint()));
    dim->setGeometry(QRect(QPoint(150, 20), dim->sizeHint()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Sets one known scheme, since this test does not go through everyLook.
    useScheme(ColorScheme::light);

    // Drawn disabled: no wash, no lift, no hand; still clickable.
    const qint64 depth = HandCursor::depth();
    QTest::mouseMove(dim, QPoint(10, 10));
    EXPECT_TRUE(dim->hover()->hovering());
    // Waits past the full fade. Checked at once, a progress of 0 would prove nothing, as a fade
    // that had just begun would also read 0.
    QTest::qWait(RetroHover::fadeMs + 50);
    EXPECT_EQ(dim->hover()->progress(), 0);
    // Compared with the depth read before the move, not with 0, so the check does not depend on
    // what the count was at the start.
    EXPECT_EQ(HandCursor::depth(), depth);
    int clicks = 0;
    QObject::connect(dim, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(dim, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);

    // Enabled with upLeft: the face rises up and left, leaving its bottom-right edge.
    QTest::mouseMove(lifting, QPoint(10, 10));
    // The lift is animated, so the picture is taken only once the fade is complete; before that
    // the face would be part of the way up.
    ASSERT_TRUE(waitUntil([&] { return lifting->hover()->progress() == 1; }, 2000));
    EXPECT_EQ(HandCursor::depth(), depth + 1);
    const QImage lifted = renderWidget(*lifting, 1);
    // At rest the face ends at the widget's right edge. Moved one pixel left, it leaves the last
    // column clear, and its 2-pixel outline covers width - 3 to width - 1, where the next sample
    // falls.
    EXPECT_EQ(pixelAt(lifted, { lifting->width() - 0.5, 12 }).alpha(), 0);
    EXPECT_EQ(pixelAt(lifted, { lifting->width() - 2.5, 12 }).alpha(), 255); // its outline, under the wash
    QTest::mouseMove(&window, QPoint(290, 90));
}

TEST_F(InkButtonsTest, SecondaryFaceStandsOnAShadowBelowAndDimsWhenPressed)
{
    InkSecondaryButton button(QStringLiteral("Reveal"));
    // 24 is the padding of both sides together.
    EXPECT_NEAR(button.sizeHint().width(), textWidth(InkFont::button(), QStringLiteral("Reveal")) + 24, 1);
    EXPECT_EQ(button.sizeHint().height(), 1 + 24 + 3); // room for the lift, the face, its shadow
    button.resize(button.sizeHint());
    InkSecondaryChrome chrome(QStringLiteral("Reveal"));
    chrome.resize(chrome.sizeHint());
    // The sizes have to agree first, because the image comparison below fails on a differing size
    // as well as on a differing pixel.
    EXPECT_EQ(chrome.size(), button.size());
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const qreal mid = button.width() / 2.0;
        for (bool down : { false, true }) {
            button.setDown(down);
            chrome.setPressed(down);
            const QImage image = renderWidget(button, ratio);
            saveGallery(onBackground(image, Ink::paper.resolve(scheme)),
                QStringLiteral("InkSecondaryButton-%1-%2").arg(down ? "pressed" : "rest", look(scheme, ratio)));
            // The plain chrome is the very same face.
            EXPECT_EQ(renderWidget(chrome, ratio), image);
            // 0.85 * 255 is 216.75, rounded to 217; the secondary button fades slightly more than
            // the primary one.
            const int alpha = down ? qRound(0.85 * 255) : 255;
            // From top to bottom the 28 rows are 1 of empty room, 24 of face (1 to 25) and 3 of
            // shadow (25 to 28). The samples at 1.5, 24.5 and 26.5 fall in the face's first row,
            // its last row and the shadow.
            EXPECT_EQ(pixelAt(image, { mid, 0.5 }).alpha(), 0); // the lift's room, empty at rest
            EXPECT_NEAR(pixelAt(image, { mid, 1.5 }).alpha(), alpha, 2);
            EXPECT_NEAR(pixelAt(image, { 3, 4 }).alpha(), alpha, 2);
            // Face and shadow stay put when pressed: the shadow shows 3 below the face only.
            EXPECT_NEAR(pixelAt(image, { mid, 26.5 }).alpha(), alpha, 2);
            EXPECT_NEAR(pixelAt(image, { mid, 24.5 }).alpha(), alpha, 2);
            EXPECT_EQ(image.width(), int(button.width() * ratio)); // nothing to the right
            if (!down) {
                EXPECT_EQ(pixelAt(image, { 3, 4 }), Ink::paper.resolve(scheme));
                EXPECT_EQ(pixelAt(image, { mid, 1.5 }), Ink::border.resolve(scheme));
                EXPECT_EQ(pixelAt(image, { mid, 26.5 }), Ink::paneShadow.resolve(scheme));
            }
        }
    });
    button.setDown(false);
    // The lift is straight up, so room is reserved above the face only and the width carries no
    // extra pixel.
    EXPECT_EQ(button.hover()->options().lift, RetroLift::up);
    EXPECT_EQ(chrome.hover()->options().lift, RetroLift::up);
    EXPECT_TRUE(chrome.hover()->options().cursor);
}

TEST_F(InkButtonsTest, AHoveredFaceRisesIntoItsOwnRoomAndKeepsItsWholeOutline)
{
    QWidget window;
    window.resize(300, 100);
    auto* primary = new InkPrimaryButton(QStringLiteral("Start"), true, true, RetroLift::upLeft, &window);
    auto* secondary = new InkSecondaryButton(QStringLiteral("Reveal"), &window);
    primary->setGeometry(QRect(QPoint(20, 20), primary->sizeHint()));
    secondary->setGeometry(QRect(QPoint(150, 20), secondary->sizeHint()));
    EXPECT_EQ(primary->sizeHint().height(), 1 + 30);
    // upLeft needs a free pixel above and to the left, so the face starts at (1, 1). The secondary
    // face rises only upwards and keeps x at 0 and the full width.
    EXPECT_EQ(primary->faceRect(), QRectF(1, 1, primary->width() - 1, 30));
    EXPECT_EQ(secondary->faceRect(), QRectF(0, 1, secondary->width(), 24));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (QAbstractButton* button : std::initializer_list<QAbstractButton*> { primary, secondary }) {
        // Looks the hover up from the button, so one loop can handle both classes through
        // QAbstractButton.
        RetroHover* hover = RetroHover::of(button);
        QTest::mouseMove(button, button->rect().center());
        ASSERT_TRUE(waitUntil([&] { return hover->progress() == 1; }, 2000));
        // The pointer stays on the button during all the looks, so each picture shows the fully
        // risen face.
        everyLook([&](ColorScheme scheme, qreal ratio) {
            const QImage image = renderWidget(*button, ratio);
            const qreal mid = button->width() / 2.0;
            if (button == primary) {
                saveGallery(onBackground(image, Ink::paper.resolve(scheme)),
                    QStringLiteral("InkPrimaryButton-upLeft-hovered-%1").arg(look(scheme, ratio)));
                // Lifted to the very top and left, its rounded corner whole: not cut square.
                EXPECT_EQ(pixelAt(image, { mid, 0.25 }).alpha(), 255);
                EXPECT_EQ(pixelAt(image, { 0.25, 15 }).alpha(), 255);
                // A rounded corner covers this pixel only in part. A face clipped by the widget's
                // edge would fill it and give an alpha near 255.
                EXPECT_LT(pixelAt(image, { 0.25, 0.25 }).alpha(), 200);
            } else {
                saveGallery(onBackground(image, Ink::paper.resolve(scheme)),
                    QStringLiteral("InkSecondaryButton-hovered-%1").arg(look(scheme, ratio)));
                // The whole 2-pt top outline, under the faint wash.
                for (const qreal y : { 0.25, 1.75 })
                    EXPECT_TRUE(near(pixelAt(image, { mid, y }), Ink::border.resolve(scheme))) << y;
                // After rising by one, the outline covers rows 0 to 2 and this point is in the
                // face. Without the lift the outline would cover 1 to 3, and this sample would
                // match the border.
                EXPECT_FALSE(near(pixelAt(image, { mid, 2.5 }), Ink::border.resolve(scheme), 60)); // the face below
            }
        });
        QTest::mouseMove(&window, QPoint(290, 90));
        // Lets the first button fade out completely before the pointer goes to the next one.
        ASSERT_TRUE(waitUntil([&] { return hover->progress() == 0; }, 2000));
    }
}

TEST_F(InkButtonsTest, FieldAndPageBackgrounds)
{
    auto* edit = new QLineEdit(QStringLiteral("Mic & Line In"));
    edit->setFrame(false);
    // Measured with the frame off and before wrapping, so the difference to the field's hint is
    // the padding alone: 8 on the left and right, 5 above and below.
    const QSize bare = edit->sizeHint();
    InkFieldBackground field(edit);
    EXPECT_EQ(field.sizeHint(), bare + QSize(16, 10));
    EXPECT_FALSE(edit->hasFrame());
    field.resize(field.sizeHint());
    // The field is never shown, so no layout pass has run yet; this one gives the edit its
    // position now.
    field.layout()->activate();
    EXPECT_EQ(edit->geometry().topLeft(), QPoint(8, 5));

    auto* content = new QWidget;
    content->setFixedSize(60, 40);
    InkPageBackground* page = inkPageBackground(content);
    page->resize(400, 300);
    page->show();
    // The content keeps its fixed size in the top-left corner and is not stretched to the 400 by
    // 300 page.
    EXPECT_EQ(content->geometry(), QRect(0, 0, 60, 40));

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(field, ratio);
        saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkFieldBackground-%1").arg(look(scheme, ratio)));
        EXPECT_EQ(pixelAt(image, { 0.5, field.height() / 2.0 }), Ink::ink.resolve(scheme));
        // x = 4 is between the outline and the edit, which starts at 8, so the field's own fill is
        // sampled and not the edit.
        EXPECT_EQ(pixelAt(image, { 4, field.height() / 2.0 }), Ink::fieldFill.resolve(scheme));
        const QImage backdrop = renderWidget(*page, ratio);
        saveGallery(backdrop, QStringLiteral("InkPageBackground-%1").arg(look(scheme, ratio)));
        // Both points lie outside the 60 by 40 content: the paper has to reach the far corner and
        // the top edge.
        EXPECT_EQ(pixelAt(backdrop, { 399, 299 }), Ink::paper.resolve(scheme));
        EXPECT_EQ(pixelAt(backdrop, { 200, 1 }), Ink::paper.resolve(scheme));
    });
    // The page has no parent to delete it.
    delete page;
}
