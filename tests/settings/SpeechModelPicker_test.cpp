/*
 * Tests the speech model list as widgets: what each row shows, what a click on it does, and how
 * the rows are painted. The picker is shown over a settings store, a transfer and a scripted
 * engine, so a click travels through the row into the settings or the transfer, and the changed
 * state comes back as buttons, progress bars or a banner. Downloads that must be observed midway
 * are held at a gate. The last test renders the list in every look and measures pixels, to prove
 * that an unavailable row is dimmed as a whole.
 */
#include "app/AppSettings.h"
#include "design/InkButtons.h"
#include "design/InkMeters.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "platform/UserDefaults.h"
#include "settings/pages/SpeechModelPicker.h"
#include "speech/ModelTransfer.h"
#include "speech/SharedDownloads.h"
#include "speech/WhisperTranscriber.h"
#include "support/Looks.h"
#include "support/Render.h"
#include "support/ScriptedWhisperEngine.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

using Action = SpeechModelRowAction;

// Runs the event loop for up to 5 seconds, so the transfer's news can reach the rows during the
// wait. A timeout gives false.
bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

// Collects the texts at any depth below the widget. isVisibleTo() asks whether a text would show
// if the widget itself were shown, so hidden labels are left out even when the widget is off
// screen.
QStringList textsOf(const QWidget* widget)
{
    QStringList texts;
    for (const InkText* text : widget->findChildren<InkText*>())
        if (text->isVisibleTo(widget))
            texts << text->text();
    return texts;
}

// The picker shown over the scripted Whisper engine, a real settings store and a transfer.
class SpeechModelPickerTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        // The scripted engine is put into the platform before the transfer and the picker exist,
        // so nothing in the test can start on another engine.
        whisper = std::make_shared<ScriptedWhisperEngine>();
        platform().whisper = whisper;
        settings = std::make_unique<AppSettings>(defaults);
        transfer = std::make_unique<ModelTransfer>([] { });
        picker = std::make_unique<SpeechModelPicker>(*settings, *transfer);
        picker->resize(560, picker->sizeHint().height());
        picker->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    }
    void TearDown() override
    {
        // The downloads are waited for while the picker and the transfer still exist, so late
        // progress finds its receivers. Only then does the picker go, ahead of the settings and
        // the transfer it refers to.
        until([] { return SharedDownloads::runningCount() == 0; });
        picker.reset();
        LooksTest::TearDown();
    }
    // Throws for an unknown variant, because a reference cannot stand for a missing row.
    SpeechModelRowView& row(const char* variant)
    {
        auto* view = picker->rowFor(QString::fromLatin1(variant));
        if (!view)
            throw std::runtime_error(variant);
        return *view;
    }
    // A click in the middle of a text of the row, where no button of its own lies.
    static void clickText(SpeechModelRowView& view, const QString& text)
    {
        // Takes the first label whose text matches exactly. The click is sent to the label, not to
        // the row, so it also tests that a press on a row's text counts as a press on the row. A
        // missing text is recorded as a failure and the test goes on.
        for (InkText* label : view.findChildren<InkText*>())
            if (label->text() == text) {
                QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
                return;
            }
        ADD_FAILURE() << "no text " << text.toStdString();
    }

    UserDefaults defaults;
    std::shared_ptr<ScriptedWhisperEngine> whisper;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ModelTransfer> transfer;
    std::unique_ptr<SpeechModelPicker> picker;
};

} // namespace

TEST_F(SpeechModelPickerTest, SevenRowsInOneCardWithTheLinuxTexts)
{
    ASSERT_EQ(picker->rows().size(), 7);
    // One divider between rows, none under the last.
    auto* card = picker->findChild<InkCard*>();
    ASSERT_TRUE(card);
    // Seven rows have six gaps between them; a seventh divider would be one under the last row.
    EXPECT_EQ(card->findChildren<InkDivider*>().size(), 6);
    ASSERT_TRUE(picker->note());
    EXPECT_EQ(picker->note()->text(), QStringLiteral("Parakeet models do not run on Linux. Whisper stays available."));
    EXPECT_FALSE(picker->banner());

    for (SpeechModelRowView* view : picker->rows()) {
        const SpeechModelChoice& r = view->row();
        SCOPED_TRACE(r.variant.toStdString());
        const bool parakeet = r.backend == OnDeviceSpeechBackend::parakeet;
        const QStringList texts = textsOf(view);
        EXPECT_TRUE(texts.contains(SpeechModelPickerModel::detailLine(r)));
        EXPECT_EQ(texts.contains(QStringLiteral("Not available on Linux.")), parakeet);
        EXPECT_EQ(view->isEnabled(), !parakeet);
        EXPECT_DOUBLE_EQ(view->paintedOpacity(), parakeet ? 0.45 : 1.0);
        EXPECT_EQ(view->radio()->isSelected(), r.variant == QStringLiteral("small.en_217MB"));
        // Meters only for an available row with speed or quality.
        const qsizetype meters = view->findChildren<InkSegmentMeter*>().size();
        // The condition groups as (parakeet || no ratings) ? 0 : 3. Three meters stand for speed,
        // quality and size, so a row with just one of the two ratings would not pass.
        EXPECT_EQ(meters, parakeet || (!r.speed && !r.quality) ? 0 : 3);
        // No action area on an unavailable row; a download button on the others.
        if (parakeet) {
            EXPECT_FALSE(view->actionButton());
        } else {
            ASSERT_TRUE(view->actionButton());
            EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Download %1 MB").arg(r.megabytes));
        }
    }
    EXPECT_EQ(row("base.en").findChildren<InkSegmentMeter*>().size(), 0) << "base.en has neither speed nor quality";

    // A tap anywhere on a row chooses it; an unavailable row takes none.
    clickText(row("parakeet-tdt-0.6b-v2"), QStringLiteral("Parakeet TDT 0.6B v2"));
    EXPECT_EQ(settings->speechModel(), QStringLiteral("small.en_217MB"));
    clickText(row("tiny.en"), SpeechModelPickerModel::detailLine(row("tiny.en").row()));
    EXPECT_EQ(settings->speechModel(), QStringLiteral("tiny.en"));
    EXPECT_TRUE(row("tiny.en").radio()->isSelected());
    EXPECT_FALSE(row("small.en_217MB").radio()->isSelected());
    // The click on tiny.en landed on its text, which only selects. A download needs the button.
    EXPECT_TRUE(whisper->downloads().empty()) << "choosing downloads nothing";
}

TEST_F(SpeechModelPickerTest, DownloadSelectsShowsProgressThenOnDiskAndDeleteKeepsTheSelection)
{
    auto gate = std::make_shared<Gate>();
    whisper->downloadScripts[QStringLiteral("tiny.en")] = { { 0.5 }, std::nullopt, {}, gate };
    SpeechModelRowView& tiny = row("tiny.en");
    // The button is null in states without an action, so it is asserted before each use that would
    // otherwise dereference it.
    ASSERT_TRUE(tiny.actionButton());
    QTest::mouseClick(tiny.actionButton(), Qt::LeftButton);
    EXPECT_EQ(settings->speechModel(), QStringLiteral("tiny.en"));
    EXPECT_TRUE(tiny.radio()->isSelected());
    ASSERT_TRUE(until([&] { return tiny.progressText() && tiny.progressText()->text() == QStringLiteral("Downloading 50%"); }));
    // The bar must agree with the text beside it: 20 slots are lit at 50%. The button and the bar
    // replace each other, so the row has no button while the bar is there and no bar once the
    // model is on disk.
    EXPECT_EQ(tiny.progressBar()->litSlots(), 20);
    EXPECT_FALSE(tiny.actionButton());
    ASSERT_EQ(whisper->downloads().size(), 1u);
    EXPECT_EQ(whisper->downloads()[0].repository, QString::fromLatin1(kDefaultWhisperRepository));

    // Meanwhile the other rows keep their buttons but take no taps.
    SpeechModelRowView& base = row("base.en");
    EXPECT_FALSE(base.isEnabled());
    ASSERT_TRUE(base.actionButton());
    // Both ways into the row are tried, the button and the text. The download count staying at 1
    // covers the first, the unchanged selection the second.
    QTest::mouseClick(base.actionButton(), Qt::LeftButton);
    clickText(base, SpeechModelPickerModel::detailLine(base.row()));
    EXPECT_EQ(whisper->downloads().size(), 1u);
    EXPECT_EQ(settings->speechModel(), QStringLiteral("tiny.en"));

    gate->open();
    ASSERT_TRUE(until([&] { return tiny.action() == Action::onDisk; }));
    EXPECT_TRUE(textsOf(&tiny).contains(QStringLiteral("On disk")));
    // Fetched anew, since the row had no button during the download. A pointer kept from before
    // the click must not be used here.
    ASSERT_TRUE(tiny.actionButton());
    EXPECT_EQ(tiny.actionButton()->text(), QStringLiteral("Delete"));
    EXPECT_FALSE(tiny.progressBar());
    EXPECT_TRUE(base.isEnabled());

    // Delete: no question, and the selection stays where it is.
    clickText(base, SpeechModelPickerModel::detailLine(base.row()));
    // The click before this moved the selection to base.en, so the deletion concerns a model that
    // is not selected. The result is checked without a wait: deleting updates the row within the
    // click.
    QTest::mouseClick(tiny.actionButton(), Qt::LeftButton);
    EXPECT_EQ(tiny.action(), Action::download);
    ASSERT_TRUE(tiny.actionButton());
    EXPECT_EQ(tiny.actionButton()->text(), QStringLiteral("Download 153 MB"));
    EXPECT_EQ(settings->speechModel(), QStringLiteral("base.en"));
}

TEST_F(SpeechModelPickerTest, AFailureShowsABannerUntilAnAvailableRowIsTapped)
{
    whisper->downloadScripts[QStringLiteral("base.en")] = { {}, QStringLiteral("The Internet connection appears to be offline."), {}, {} };
    QTest::mouseClick(row("base.en").actionButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return picker->banner() != nullptr; }));
    ASSERT_TRUE(transfer->message());
    EXPECT_TRUE(picker->banner()->isVisibleTo(picker.get()));
    // The banner and the end of the attempt are awaited separately, so the test does not depend on
    // which of them comes first.
    ASSERT_TRUE(until([&] { return !transfer->workingVariant(); }));
    EXPECT_EQ(row("base.en").action(), Action::download) << "the download button again after a failure";

    clickText(row("parakeet-ultra"), QStringLiteral("Parakeet Ultra"));
    EXPECT_TRUE(picker->banner());
    clickText(row("tiny.en"), QStringLiteral("Whisper tiny.en"));
    // Neither check waits: the tap has to clear the message and remove the banner before it
    // returns. The tap on the unavailable row above did neither.
    EXPECT_FALSE(transfer->message());
    EXPECT_FALSE(picker->banner());
}

TEST_F(SpeechModelPickerTest, AHubVariantOutsideTheCatalogueDisablesEveryRow)
{
    auto gate = std::make_shared<Gate>();
    whisper->downloadScripts[QStringLiteral("distil-medium.en")] = { { 0.2 }, std::nullopt, {}, gate };
    // Goes to the transfer directly, because no row exists for this variant. The rows are locked
    // without any of them showing a bar, and they must take taps again once the transfer is idle.
    transfer->download(QStringLiteral("distil-medium.en"), QStringLiteral("someone/models"));
    ASSERT_TRUE(until([&] { return transfer->fraction() == 0.2; }));
    for (SpeechModelRowView* view : picker->rows()) {
        SCOPED_TRACE(view->row().variant.toStdString());
        EXPECT_FALSE(view->isEnabled());
        EXPECT_FALSE(view->progressBar());
    }
    gate->open();
    ASSERT_TRUE(until([&] { return !transfer->workingVariant(); }));
    EXPECT_TRUE(row("tiny.en").isEnabled());
}

TEST_F(SpeechModelPickerTest, AModelPutOnDiskElsewhereShowsWhenTheListIsShownAgain)
{
    picker->hide();
    // Made while the list is hidden, so the row can learn of it only from the disk. The folder
    // name is the variant with openai_whisper- in front, which is how the row base.en finds it.
    makeCompleteModelFolder(WhisperTranscriber::modelsFolder() + "/openai_whisper-base.en");
    EXPECT_EQ(row("base.en").action(), Action::download) << "the disk is read when the list is shown";
    picker->show();
    EXPECT_EQ(row("base.en").action(), Action::onDisk);
    ASSERT_TRUE(row("base.en").actionButton());
    EXPECT_EQ(row("base.en").actionButton()->text(), QStringLiteral("Delete"));
}

TEST_F(SpeechModelPickerTest, AnUnavailableRowIsBlendedAtFortyFivePercent)
{
    // The radio mark stands padded 16 in and 12 + 2 down; its outline is ink on the card.
    const QPointF outline(16 + 1, 14 + 7.5);
    // One unavailable row and one available row of the same image are compared, so both are
    // measured under the same scheme and pixel ratio.
    SpeechModelRowView& dim = row("parakeet-ultra");
    SpeechModelRowView& lit = row("base.en");
    // The largest step of any channel away from the card, inside a row (off the card's outline).
    auto strongest = [&](const QImage& image, const SpeechModelRowView& view, QColor paper) {
        // The row's rectangle in picker coordinates, with 4 pixels taken off the left and right to
        // keep the card's outline out.
        const QRect area = QRect(view.mapTo(picker.get(), QPoint(0, 0)), view.size()).adjusted(4, 0, -4, 0);
        int most = 0;
        // The area is in logical pixels and the image in device pixels, so the bounds are scaled.
        // QRect::bottom() and right() name the last pixel, and the loops stop before it: a row
        // from 10 to 59 at ratio 2 is read from 20 to 117.
        for (int y = int(area.top() * image.devicePixelRatio()); y < int(area.bottom() * image.devicePixelRatio()); ++y)
            for (int x = int(area.left() * image.devicePixelRatio()); x < int(area.right() * image.devicePixelRatio()); ++x) {
                const QColor p = image.pixelColor(x, y);
                most = std::max({ most, std::abs(p.red() - paper.red()), std::abs(p.green() - paper.green()),
                    std::abs(p.blue() - paper.blue()) });
            }
        return most;
    };
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QColor ink = Ink::ink.resolve(scheme), paper = Ink::cardFill.resolve(scheme);
        // The rendering is laid over the canvas colour first, so that transparent parts have a
        // definite colour when pixels are compared.
        const QImage image = onBackground(renderWidget(*picker, ratio), Ink::canvas.resolve(scheme));
        saveGallery(image, "model-picker-" + look(scheme, ratio));

        EXPECT_EQ(pixelAt(image, lit.mapTo(picker.get(), outline)), ink);
        // The outline colour expected at 45 percent opacity, channel by channel: ink 0 on paper 1
        // would give 0.55. The comparison leaves a tolerance of 3 for rounding.
        const QColor blended = QColor::fromRgbF(0.45 * ink.redF() + 0.55 * paper.redF(),
            0.45 * ink.greenF() + 0.55 * paper.greenF(), 0.45 * ink.blueF() + 0.55 * paper.blueF());
        EXPECT_TRUE(near(pixelAt(image, dim.mapTo(picker.get(), outline)), blended, 3))
            << pixelAt(image, dim.mapTo(picker.get(), outline)).name().toStdString() << " for " << blended.name().toStdString();
        // Nothing of the row, texts and badges included, stands out more than 0.45 of full ink.
        EXPECT_LE(strongest(image, dim, paper), 0.45 * 255 + 2);
        // The counter-check on the measure itself: the dim row may reach 0.45 * 255 + 2 = 116.75,
        // and the lit row has to exceed 150. Without it, an empty or misplaced area would pass the
        // limit above.
        EXPECT_GT(strongest(image, lit, paper), 150);
    });
}
