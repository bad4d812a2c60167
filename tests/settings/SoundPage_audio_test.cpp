/*
 * Runs the sound page over the PulseAudio sources and follows one choice from the device list to
 * the store. The fixture swaps LinuxInputDevices into the platform before a page is built, since
 * the page's list comes from there. The test waits for the list to fill, picks the microphone
 * through the popup menu, and then compares the settings object, the stored value and the picker's
 * label.
 */
#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "design/InkMenuPicker.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxInputDevices.h"
#include "settings/pages/SoundPage.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class SoundPageAudioTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The real PulseAudio sources: the test main's server with its virtual microphone.
        platform().inputDevices = std::make_shared<LinuxInputDevices>();
        settings = std::make_unique<AppSettings>(defaults);
    }
    void TearDown() override
    {
        settings.reset();
        PlatformTest::TearDown();
    }

    UserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
};

TEST_F(SoundPageAudioTest, TheVirtualMicrophoneFollowsSystemDefaultAndChoosingItStoresItsID)
{
    SoundPage page(*settings, { .devices = {}, .preview = nullptr, .playTone = [](int) { } });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // The list is the device watch's: the page shows it once the server has answered.
    ASSERT_TRUE(test::waitUntil([&] { return page.inputPicker()->options().size() >= 2; }, 10000));
    const QList<InkMenuPicker::Option> options = page.inputPicker()->options();
    EXPECT_EQ(options.at(0).first.toString(), QString());
    EXPECT_EQ(options.at(0).second, QStringLiteral("System default"));
    // Stays -1 when no row carries the ID. The search starts at 1 because row 0 is the default, so
    // a result of 1 means the microphone is the first device.
    qsizetype at = -1;
    for (qsizetype i = 1; i < options.size(); ++i)
        if (options.at(i).first.toString() == QStringLiteral("virtmic"))
            at = i;
    ASSERT_EQ(at, 1) << "the virtual microphone is not listed right after System default";
    EXPECT_FALSE(options.at(at).second.isEmpty());

    // Picked from the menu as a person would.
    QTimer::singleShot(50, [at] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        menu->setActiveAction(menu->actions().at(int(at)));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The checks below read the result as soon as open() returns, so the pick has to be queued
    // beforehand and run from the event loop while the menu is up.
    page.inputPicker()->open();
    EXPECT_EQ(settings->inputDeviceUID(), QStringLiteral("virtmic"));
    EXPECT_EQ(defaults.typedString(QString(SettingsKeys::inputDeviceUID)), QStringLiteral("virtmic"));
    EXPECT_EQ(page.inputPicker()->shownLabel(), options.at(at).second);
}

} // namespace
