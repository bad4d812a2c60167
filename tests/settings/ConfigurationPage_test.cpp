/*
 * Drives the configuration page as a user would, with clicks and keys on its widgets, and reads
 * the result from row texts, button states, AppSettings and the stored defaults. The fixture wires
 * real settings and a hot-key center to a fake registry, and makePage builds the page separately
 * so that a test can prepare its members first. Tests that send keys use showPage, which also
 * waits for an active window; others work on a page that is never shown. The last two tests look
 * at drawn pixels and at layout heights.
 */
#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "app/UpdateController.h"
#include "design/InkButtons.h"
#include "design/InkMenuPicker.h"
#include "design/InkRows.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "input/HotkeyCenter.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/ConfigurationPage.h"
#include "settings/pages/InkShortcutRecorder.h"
#include "settings/pages/ShortcutCapture.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/Looks.h"
#include "support/Render.h"

#include <QApplication>
#include <QDir>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class ConfigurationPageTest : public test::LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        registry = std::make_shared<test::FakeHotKeyRegistry>();
        settings = std::make_unique<AppSettings>(defaults);
        center = std::make_unique<HotkeyCenter>(registry);
        center->install(settings->chord(), settings->hotkeyBehavior());
        settings->setHotkeyCenter(center.get());
        // Shift takes screenshots and annotating is Off, which leaves Option free for the chords
        // the tests record.
        ASSERT_EQ(settings->setSessionKeys(SessionModifier::shift, std::nullopt), std::nullopt);
        // Built without an updater behind it, which is why the update button is expected to be
        // disabled.
        updates = std::make_unique<UpdateController>(QStringLiteral("com.halvorn.Scrivolt"), nullptr);
    }
    void makePage()
    {
        ConfigurationPage::Services services;
        services.updates = updates.get();
        services.hotKeys = registry;
        // The answer is read from the fixture at the moment of the click, so a test can set chosen
        // just before pressing Change.
        services.model.chooseFolder = [this] { return chosen; };
        services.model.revealFile = [](const QString&) { };
        services.model.openFolder = [](const QString&) { };
        services.model.openUrl = [this](const QUrl& url) { openedUrls << url; };
        services.model.home = [this] { return home; };
        page = std::make_unique<ConfigurationPage>(*settings, services);
        page->resize(760, 900);
    }
    void showPage()
    {
        makePage();
        page->show();
        page->activateWindow();
        // Keys are sent to the application's focus widget, and there is none to rely on until the
        // window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    void TearDown() override
    {
        // The page was given the settings, the updates and the registry, so it goes first. The
        // settings then let go of the center before it is destroyed.
        page.reset();
        settings->setHotkeyCenter(nullptr);
        center.reset();
        LooksTest::TearDown();
    }

    UserDefaults defaults;
    std::shared_ptr<test::FakeHotKeyRegistry> registry;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<HotkeyCenter> center;
    std::unique_ptr<UpdateController> updates;
    std::unique_ptr<ConfigurationPage> page;
    std::optional<QString> chosen;
    QString home = QDir::homePath();
    QList<QUrl> openedUrls;
};

// Qt looks for a matching window shortcut before it sends a key press to the focused widget, so a
// listening recorder has to claim the key first. Without that, Ctrl+K would fire the shortcut and
// never be recorded.
TEST_F(ConfigurationPageTest, AListeningRecorderTakesTheWindowsShortcutKeys)
{
    showPage();
    // The window's own shortcuts, as the settings root binds them.
    int fired = 0;
    const QKeySequence sequences[] = { QKeySequence(Qt::CTRL | Qt::Key_K), QKeySequence(Qt::CTRL | Qt::Key_F),
        QKeySequence(Qt::CTRL | Qt::Key_1), QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Down) };
    for (const QKeySequence& sequence : sequences) {
        // The page is the parent, so it owns the shortcuts and deletes them in TearDown.
        auto* shortcut = new QShortcut(sequence, page.get());
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    }
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString shown;
    };
    const Case cases[] = {
        { Qt::Key_K, Qt::ControlModifier, QStringLiteral("⌃K") },
        { Qt::Key_F, Qt::ControlModifier, QStringLiteral("⌃F") },
        { Qt::Key_1, Qt::ControlModifier, QStringLiteral("⌃1") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // Clicked anew for each case, because a recorded key ends listening.
        QTest::mouseClick(page->toggleRecorder(), Qt::LeftButton);
        ASSERT_TRUE(page->capture()->isCapturing());
        EXPECT_TRUE(page->toggleRecorder()->isListening());
        // Sent to whatever has the focus, so this also checks that the click moved the focus to a
        // widget that records.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        EXPECT_FALSE(page->capture()->isCapturing());
        EXPECT_EQ(settings->chord().displayString(), c.shown);
    }
    // An arrow is a key to record too: bare, it is refused, and nothing moves.
    QTest::mouseClick(page->cancelRecorder(), Qt::LeftButton);
    EXPECT_TRUE(page->cancelRecorder()->isListening());
    // Just one recorder may listen at a time, or a key could land in the wrong shortcut.
    EXPECT_FALSE(page->toggleRecorder()->isListening());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(page->model().message(),
        QStringLiteral("Add at least one modifier, use a function key, or pick Right Ctrl."));
    EXPECT_FALSE(page->messageLine()->parentWidget()->isHidden());
    // Four keys have been pressed by now, three with Ctrl and the bare left arrow, and each of
    // them matches a shortcut bound above.
    EXPECT_EQ(fired, 0);

    // Not listening, the window's shortcuts work as ever.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    // Shows that the shortcuts were live all along, so the zero above was the recorder's doing.
    EXPECT_EQ(fired, 1);
}

TEST_F(ConfigurationPageTest, RowsShowTheStyleThatRunsAndFollowTheStore)
{
    makePage();
    // The page is not shown in this test, so isVisible would be false for all of its widgets.
    // isHidden reports whether the row itself was hidden.
    EXPECT_TRUE(page->messageLine()->parentWidget()->isHidden());
    EXPECT_EQ(page->row(QStringLiteral("Start and stop"))->detail(),
        QStringLiteral("Right Ctrl — tap to toggle, hold to talk."));
    EXPECT_EQ(page->toggleRecorder()->keys(), QStringList { QStringLiteral("Right Ctrl") });
    EXPECT_EQ(page->cancelRecorder()->keys(), QStringList());
    EXPECT_EQ(page->row(QStringLiteral("Cancel recording"))->detail(),
        QStringLiteral("Optional. Set a shortcut to drop a take without saving."));

    page->model().useOptionSpace();
    // A hold style stored under a chord that cannot hold.
    settings->setHotkeyBehavior(HotkeyBehavior::holdOnly);
    // The stored style stays holdOnly while the picker and both rows show toggle only, the style
    // that can run with ⌥Space.
    EXPECT_EQ(settings->hotkeyBehavior(), HotkeyBehavior::holdOnly);
    EXPECT_EQ(page->picker(QStringLiteral("Activation"))->shownLabel(), QStringLiteral("Toggle only"));
    EXPECT_EQ(page->row(QStringLiteral("Start and stop"))->detail(), QStringLiteral("⌥Space — toggle only."));
    EXPECT_EQ(page->row(QStringLiteral("Activation"))->detail(), QStringLiteral("Press once to start, press again to stop."));

    // Key code 2 with 0x1000 | 0x100, which is 0x1100, reads as ⌃⌘D. It is set on the settings and
    // not through the page, so the row has to follow the store by itself.
    ASSERT_TRUE(settings->setCancelChord(HotkeyChord { 2, 0x1000 | 0x100 }));
    EXPECT_EQ(page->row(QStringLiteral("Cancel recording"))->detail(),
        QStringLiteral("⌃⌘D drops the session without a transcript or screenshot."));
    EXPECT_EQ(page->picker(QStringLiteral("Annotate key"))->shownLabel(), QStringLiteral("Off"));
    EXPECT_EQ(page->picker(QStringLiteral("Screenshot key"))->shownLabel(), QStringLiteral("⇧ Shift"));
}

TEST_F(ConfigurationPageTest, ButtonsThatCannotActAreDisabled)
{
    makePage();
    // No release page and no updater in this build.
    EXPECT_FALSE(page->button(QStringLiteral("View on GitHub"))->isEnabled());
    EXPECT_FALSE(page->button(QStringLiteral("Check for Updates…"))->isEnabled());
    EXPECT_EQ(page->row(QStringLiteral("Updates"))->detail()->endsWith(QStringLiteral(". Automatic checks are off.")), true);
    // Calls the action past its disabled button: with no release page, it must open nothing either
    // way.
    page->model().openReleasePage();
    EXPECT_TRUE(openedUrls.isEmpty());

    // "Use Documents" only with a folder of one's own.
    EXPECT_FALSE(page->button(QStringLiteral("Use Documents"))->isEnabled());
    QTemporaryDir place;
    chosen = place.path();
    // The folder exists, so it is accepted and the button that returns to the default becomes
    // usable.
    QTest::mouseClick(page->button(QStringLiteral("Change")), Qt::LeftButton);
    EXPECT_TRUE(page->button(QStringLiteral("Use Documents"))->isEnabled());
    QTest::mouseClick(page->button(QStringLiteral("Use Documents")), Qt::LeftButton);
    EXPECT_FALSE(page->button(QStringLiteral("Use Documents"))->isEnabled());

    // Return on Shift greys out with the paste and keeps its value.
    settings->setReturnOnShift(true);
    QTest::mouseClick(page->toggleRow(QStringLiteral("Paste when the session ends")), Qt::LeftButton);
    // A single click turns the paste off, so the setting starts out on.
    EXPECT_FALSE(settings->pasteOnStop());
    EXPECT_EQ(defaults.typedBool(QString(SettingsKeys::pasteOnStop)), false);
    EXPECT_FALSE(page->toggleRow(QStringLiteral("Press Return when Shift is held"))->isEnabled());
    // Disabling the row must not clear its value, or turning the paste on again would lose the
    // choice.
    EXPECT_TRUE(settings->returnOnShift());
}

// Checks in the path label what the user sees: a folder below home starts with a tilde, while one
// in a sibling folder whose name merely begins the same is shown in full.
TEST_F(ConfigurationPageTest, TheFolderPathShowsHomeAsATildeOnlyForHomesOwnFolders)
{
    QTemporaryDir place;
    home = place.filePath(QStringLiteral("al"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Sessions")));
    ASSERT_TRUE(QDir().mkpath(place.filePath(QStringLiteral("alice/Sessions"))));
    // Made once home points at the temporary folder, so a path worked out while the page is built
    // already uses it.
    makePage();

    chosen = home + QStringLiteral("/Sessions");
    QTest::mouseClick(page->button(QStringLiteral("Change")), Qt::LeftButton);
    EXPECT_EQ(page->folderPathText()->text(), QStringLiteral("~/Sessions"));
    chosen = place.filePath(QStringLiteral("alice/Sessions"));
    QTest::mouseClick(page->button(QStringLiteral("Change")), Qt::LeftButton);
    EXPECT_EQ(page->folderPathText()->text(), place.filePath(QStringLiteral("alice/Sessions")));

    // A folder that cannot be used leaves its note under the path.
    chosen = place.filePath(QStringLiteral("missing"));
    QTest::mouseClick(page->button(QStringLiteral("Change")), Qt::LeftButton);
    EXPECT_FALSE(page->folderNoteText()->isHidden());
    EXPECT_FALSE(page->folderNoteText()->text().isEmpty());
}

TEST_F(ConfigurationPageTest, RendersAtBothRatios)
{
    makePage();
    page->model().useOptionSpace();
    // ⌥Space already uses Option, so this choice is refused. The refusal is wanted here, as it
    // leaves a message line to be drawn.
    page->model().chooseScreenshotKey(SessionModifier::option);
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = test::renderWidget(*page, ratio);
        // The image is measured in device pixels: the 760 by 900 page at a ratio of 2 would give
        // 1520 by 1800.
        EXPECT_EQ(image.size(), page->size() * ratio);
        // The refusal line is drawn in the danger ink.
        const QRect line = page->messageLine()->rect().translated(page->messageLine()->mapTo(page.get(), QPoint()));
        // The loop steps through logical rows, so at a ratio of 2 it samples every second image
        // row. That is enough, because one matching pixel proves the color was used.
        int danger = 0;
        for (int y = line.top(); y <= line.bottom(); ++y)
            danger += test::countInRow(image, int(y * ratio), int(line.left() * ratio), int(line.right() * ratio),
                Ink::danger.current(), 40);
        EXPECT_GT(danger, 0);
        test::saveGallery(image, QStringLiteral("general-page-") + look(scheme, ratio));
    });
}

TEST_F(ConfigurationPageTest, TheLongPageScrollsToItsFooterAndNoFurther)
{
    makePage();
    auto* layout = page->findChild<SettingsPageLayout*>();
    ASSERT_NE(layout, nullptr);
    // Narrow, the wrapped rows make the page tall; widened, it must shrink back to its content
    // rather than keep its narrowest height as a floor.
    page->resize(1040, 600);
    // The height the content needs at this width, and the yardstick for both checks below.
    // makePage sized the page to 760 first, so the resize above is the widening.
    const int wide = layout->heightForWidth(1026);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // A minimum as tall as the content would keep the page from shrinking back.
    EXPECT_LT(layout->minimumSizeHint().height(), wide);
    // Allows less than 100 pixels beyond the content, so there is no long empty stretch below the
    // footer.
    EXPECT_LT(layout->height(), wide + 100);
}

} // namespace
