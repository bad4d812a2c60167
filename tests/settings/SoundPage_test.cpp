/*
 * Tests the sound page with mouse and keyboard input and checks what reaches the settings, the
 * defaults store and the tone player. The fixture feeds the page from a device vector that a test
 * may change, and a manual clock drives the theme previews, so no test waits for real tones. Each
 * played tone is recorded with the theme stored at that moment, which ties the order of storing
 * and playing together. One test builds a second page over a fake device watch to cover changes
 * signalled while it is shown or hidden.
 */
#include "app/AppSettings.h"
#include "design/InkMenuPicker.h"
#include "design/InkSliders.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "platform/UserDefaults.h"
#include "settings/pages/SoundPage.h"
#include "support/FakeAudio.h"
#include "support/Looks.h"
#include "support/ManualScheduler.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class SoundPageTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        settings = std::make_unique<AppSettings>(defaults);
        SoundPage::Services services;
        // Reads the fixture's vector at call time rather than a copy, so assigning to devices
        // changes what the page gets on its next read.
        services.devices = [this] { return devices; };
        services.preview = &preview;
        // The theme is read from the settings when the tone plays. A preview that started before
        // its theme was stored would therefore be recorded with the old theme.
        services.playTone = [this](int tone) { played.push_back({ tone, settings->soundTheme() }); };
        page = std::make_unique<SoundPage>(*settings, services);
        page->resize(760, 900);
    }
    // A click where a person clicks: on whatever of the card lies under its centre.
    void clickCard(SoundTheme theme)
    {
        SoundThemeCard* card = page->card(theme);
        const QPoint centre = card->rect().center();
        // childAt() gives null where no child covers the point, and the card itself is clicked
        // then. The point is in card coordinates, so it has to be mapped into the child before it
        // is sent there.
        QWidget* target = card->childAt(centre) ? card->childAt(centre) : card;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(card, centre));
    }
    void TearDown() override
    {
        // The page works on the settings and the preview of this fixture, so it goes first, while
        // they and the platform are still in place.
        page.reset();
        LooksTest::TearDown();
    }
    void showPage()
    {
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Opens the input picker and picks the option at the index by the keyboard.
    void pickInput(int index)
    {
        // Queued before open(), because the callers check the stored choice right after this
        // method returns. The timer fires while the popup is active, and the assert inside it
        // reports a menu that never appeared.
        QTimer::singleShot(50, [index] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            menu->setActiveAction(menu->actions().at(index));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        page->inputPicker()->open();
    }

    UserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    // The order of the next three members matters: the scheduler is built on the clock and the
    // preview on the scheduler, and they are destroyed in reverse.
    ManualClock clock;
    ManualScheduler scheduler { clock };
    SessionTones::Preview preview { scheduler };
    std::vector<AudioInputDevice> devices { { "usb-1", "Desk mic" }, { "bt-7", "headset" } };
    std::vector<std::pair<int, SoundTheme>> played;
    std::unique_ptr<SoundPage> page;
};

TEST_F(SoundPageTest, InputListsSystemDefaultThenTheDevicesReadOnEveryShowAndStoresTheChoice)
{
    showPage();
    const QList<InkMenuPicker::Option> expected { { QString(), QStringLiteral("System default") },
        { QStringLiteral("usb-1"), QStringLiteral("Desk mic") }, { QStringLiteral("bt-7"), QStringLiteral("headset") } };
    EXPECT_EQ(page->inputPicker()->options(), expected);

    pickInput(2);
    EXPECT_EQ(settings->inputDeviceUID(), QStringLiteral("bt-7"));
    EXPECT_EQ(defaults.typedString(QStringLiteral("audio.inputUID")), QStringLiteral("bt-7"));
    pickInput(0);
    EXPECT_EQ(defaults.typedString(QStringLiteral("audio.inputUID")), QString());

    // A device unplugged while away: gone on the next show, the stored choice left alone.
    pickInput(1);
    page->hide();
    devices = {};
    showPage();
    EXPECT_EQ(page->inputPicker()->options().size(), 1);
    // No option matches the stored usb-1 any longer, so the picker shows its general label instead
    // of the ID.
    EXPECT_EQ(page->inputPicker()->shownLabel(), QStringLiteral("Input"));
    EXPECT_EQ(settings->inputDeviceUID(), QStringLiteral("usb-1"));
    EXPECT_EQ(defaults.typedString(QStringLiteral("audio.inputUID")), QStringLiteral("usb-1"));
}

TEST_F(SoundPageTest, AMicPluggedInOrOutWhileShownChangesThePickerAndAHiddenPageReadsOnShow)
{
    // The fake has to be in the platform before this second page is built. The page gets no
    // devices function, so its list can only come from the fake.
    auto system = std::make_shared<FakeInputDevices>();
    platform().inputDevices = system;
    const InputDevices::Device desk { QStringLiteral("usb-1"), QStringLiteral("Desk mic"), 1 };
    const InputDevices::Device headset { QStringLiteral("bt-7"), QStringLiteral("headset"), 1 };
    system->list = { desk };
    SoundPage shown(*settings, { .devices = {}, .preview = &preview, .playTone = [](int) { } });
    shown.resize(760, 900);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    const auto labels = [&] {
        QStringList result;
        for (const InkMenuPicker::Option& option : shown.inputPicker()->options())
            result << option.second;
        return result;
    };
    EXPECT_EQ(labels(), (QStringList { "System default", "Desk mic" }));

    system->list = { desk, headset };
    Q_EMIT system->changed();
    EXPECT_EQ(labels(), (QStringList { "System default", "Desk mic", "headset" }));
    system->list = { headset };
    Q_EMIT system->changed();
    EXPECT_EQ(labels(), (QStringList { "System default", "headset" }));

    shown.hide();
    // Taken after hiding, so an unchanged count proves that the signal causes no read while the
    // page is hidden. The empty list then appears only through the read made on show.
    const int reads = system->reads;
    system->list = {};
    Q_EMIT system->changed();
    EXPECT_EQ(system->reads, reads);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_EQ(labels(), QStringList { "System default" });
}

TEST_F(SoundPageTest, TogglesStoreTheirKeys)
{
    showPage();
    QTest::mouseClick(page->raiseRow(), Qt::LeftButton, {}, page->raiseRow()->rect().center());
    EXPECT_TRUE(settings->raiseInputVolume());
    EXPECT_EQ(defaults.typedBool(QStringLiteral("audio.raiseVolume")), true);
    QTest::mouseClick(page->tonesRow(), Qt::LeftButton, {}, page->tonesRow()->rect().center());
    EXPECT_FALSE(settings->soundEnabled());
    EXPECT_EQ(defaults.typedBool(QStringLiteral("sound.enabled")), false);
}

TEST_F(SoundPageTest, TonesOffGreysTheVolumeAndDimsAndLocksTheCardsAtOnce)
{
    showPage();
    // Off comes first and on second, so the loop also proves that the locked state is undone. The
    // page stays shown throughout and must follow each change without a new show.
    for (bool on : { false, true }) {
        SCOPED_TRACE(on);
        settings->setSoundEnabled(on);
        EXPECT_EQ(page->volumeTitle()->color(), on ? Ink::ink : Ink::inkTertiary);
        EXPECT_EQ(page->volumeSlider()->isSliderEnabled(), on);
        for (SoundTheme theme : allCases<SoundTheme>()) {
            SoundThemeCard* card = page->card(theme);
            EXPECT_EQ(card->opacity(), on ? 1.0 : 0.55);
            EXPECT_EQ(card->isEnabled(), on);
        }
        played.clear();
        clickCard(SoundTheme::deep);
        // The scheduler is not advanced here: with tones on, the first tone plays within the click
        // itself, and with tones off the locked card plays nothing.
        EXPECT_EQ(!played.empty(), on);
    }
}

TEST_F(SoundPageTest, ChoosingAThemeStoresItAndPreviewsItsTonesAndALaterPickCutsTheFirstShort)
{
    showPage();
    EXPECT_TRUE(page->card(SoundTheme::classic)->isSelected());
    auto click = [&](SoundTheme theme) { clickCard(theme); };
    click(SoundTheme::soft);
    EXPECT_EQ(defaults.typedString(QStringLiteral("sound.theme")), QStringLiteral("soft"));
    EXPECT_TRUE(page->card(SoundTheme::soft)->isSelected());
    EXPECT_FALSE(page->card(SoundTheme::classic)->isSelected());
    scheduler.advance(0.2);
    click(SoundTheme::click);
    scheduler.advance(2);
    // Only tone 0 of soft fits into the 0.2 seconds before the second pick, which drops the rest
    // of that preview. The following 2 seconds are enough for tones 0, 1 and 2 of click.
    const std::vector<std::pair<int, SoundTheme>> expected { { 0, SoundTheme::soft }, { 0, SoundTheme::click },
        { 1, SoundTheme::click }, { 2, SoundTheme::click } };
    EXPECT_EQ(played, expected);

    // The selected card again: stored again and previewed again.
    played.clear();
    click(SoundTheme::click);
    scheduler.advance(2);
    EXPECT_EQ(played.size(), 3u);
}

TEST_F(SoundPageTest, ASlidVolumeStaysWithinRange)
{
    showPage();
    InkSlider* slider = page->volumeSlider();
    // The drag ends 200 pixels beyond the right edge, so the volume must stop at 1.0 instead of
    // growing with the distance.
    const QPoint right(slider->width() + 200, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, slider->height() / 2));
    QTest::mouseMove(slider, right);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, right);
    EXPECT_EQ(settings->soundVolume(), 1.0);
}

} // namespace
