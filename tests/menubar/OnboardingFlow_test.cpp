/*
 * Drives the onboarding window over a real session controller, with permissions, model presence,
 * downloads and time supplied by doubles, and checks what the page shows and what reaches the
 * settings. The fixture opens a window through the shared presenter before a test, and the test
 * moves the flow from step to step, changes a double, then refreshes and reads the page. The
 * presenter outlives each test, so its window, services and settings pointer have to be cleared
 * afterwards. Tests that need another screen or other settings open the window again and must
 * fetch the flow pointer anew.
 */
#include "app/AppNotifier.h"
#include "design/Appearance.h"
#include "design/InkButtons.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/QXScrollView.h"
#include "design/QXTitleStrip.h"
#include "design/RetroHover.h"
#include "menubar/OnboardingPresenter.h"
#include "menubar/PracticeRun.h"
#include "overlay/RecordingIsland.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/HomeChordEditor.h"
#include "settings/pages/PermissionModel.h"
#include "settings/pages/SpeechModelPicker.h"
#include "speech/CustomWhisperModel.h"
#include "session/SessionControllerFixture.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/ManualAnimationDriver.h"
#include "support/ManualScheduler.h"
#include "support/OffscreenDisplay.h"
#include "support/PluggedScreen.h"
#include "support/QtPrinters.h"
#include "support/Render.h"
#include "support/ScriptedWhisperEngine.h"
#include "support/StderrCapture.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

using namespace tolvane;

namespace {

// The flow over the real controller with doubles; the window it lives in is built by the
// presenter as at launch.
class OnboardingFlowTest : public test::SessionControllerTest {
protected:
    // Settings and services go to the presenter before show(), because the flow that show() builds
    // works from them. Light is applied first so that the pixel checks against a white canvas
    // don't depend on the desktop's theme. If the flow is missing, the fatal assertion keeps the
    // test body from running.
    void SetUp() override
    {
        SessionControllerTest::SetUp();
        Appearance::shared();
        applyAppAppearance(AppAppearance::light);
        OnboardingPresenter& presenter = OnboardingPresenter::shared();
        presenter.settings = settings.get();
        // A factory, not a finished value: the controller pointer is read when the lambda runs, so
        // a test that replaces the controller and shows the window again gets the new one. The
        // registry is made anew on each call, so hot keys registered by one window don't carry
        // over to the next.
        presenter.services = [this] {
            OnboardingFlow::Services services;
            services.session = controller.get();
            services.scheduler = &scheduler;
            // Reads the fixture's flag at call time. A test flips onDisk and the next refresh sees
            // the change, with no new services needed.
            services.modelState.whisperModelAvailable = [this] { return onDisk; };
            services.registry = std::make_shared<test::FakeHotKeyRegistry>();
            return services;
        };
        presenter.show();
        flow = presenter.flow();
        ASSERT_TRUE(flow);
    }
    void TearDown() override
    {
        // The window goes first, while the controller and scheduler it holds plain pointers to
        // still exist. The factory captures this fixture and the presenter lives on, so both of
        // the presenter's members are emptied before the base class tears down what they refer to.
        OnboardingPresenter::shared().dropWindow();
        OnboardingPresenter::shared().services = nullptr;
        OnboardingPresenter::shared().settings = nullptr;
        applyAppAppearance(AppAppearance::system);
        SessionControllerTest::TearDown();
    }
    // Every text the shown page draws, in order.
    QStringList pageTexts() const
    {
        // The refresh comes first so the texts match the doubles as they stand now: a test can
        // change a flag and read the new line straight away.
        flow->refreshNow();
        return shownTexts(flow->pageContent());
    }
    // The row is looked up by object name. One that isn't found gives an empty list rather than a
    // crash, so a check that expects a text in it fails in the ordinary way.
    QStringList rowTexts(const QString& row) const
    {
        flow->refreshNow();
        return shownTexts(flow->pageContent()->findChild<QWidget*>(row));
    }
    // Visibility is judged relative to the page content, so a text hidden by itself or by a parent
    // inside the page is left out, whatever the state of the window around it. A null widget gives
    // an empty list.
    QStringList shownTexts(QWidget* within) const
    {
        QStringList texts;
        if (within)
            for (const InkText* text : within->findChildren<InkText*>())
                if (text->isVisibleTo(flow->pageContent()))
                    texts << text->text();
        return texts;
    }
    // False both for a widget that doesn't exist and for one that is hidden. It does not refresh
    // by itself, so call it after pageTexts or rowTexts, which do.
    bool shown(const char* name) const
    {
        auto* widget = flow->pageContent()->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(flow->pageContent());
    }
    // Goes forward one step at a time, entering every step on the way as a user pressing Continue
    // would. The target must be the current step or a later one: a step already passed can't be
    // reached by counting up.
    void walkTo(OnboardingStep step)
    {
        while (flow->step() != step)
            flow->goToStep(*OnboardingSteps::fromRawValue(OnboardingSteps::rawValue(flow->step()) + 1));
    }

    // Declared before the scheduler that refers to it, since members are built in this order and
    // destroyed in reverse.
    test::ManualClock runClock;
    test::ManualScheduler scheduler { runClock };
    // Turns null when the window is deleted, which is how tests see that an old flow is really
    // gone. After any new show() it has to be fetched again.
    QPointer<OnboardingFlow> flow;
};

// Leaves a later step, a capture and a refusal note behind before skipping, so a second show that
// brought back the old flow would be caught by the checks on step, note and counter.
TEST_F(OnboardingFlowTest, SkipFinishesOnceAndAReShowStartsFreshAtWelcome)
{
    QSignalSpy shown(&AppNotifier::shared(), &AppNotifier::scrivoltSettingsShown);
    walkTo(OnboardingStep::clipboard);
    flow->startCapture(true);
    flow->handleCapturedKey({ 36, 0, 0, false }); // Return alone: refused, a note shows
    ASSERT_TRUE(flow->shortcutNote());
    EXPECT_TRUE(flow->isVisible());

    flow->skipButton()->click();
    EXPECT_TRUE(UserDefaults::standard().boolValue(QStringLiteral("onboarding.finished")));
    EXPECT_FALSE(flow->isVisible());
    // The spy stays connected and is read once more at the end: opening the window again must
    // leave the count at 1.
    EXPECT_EQ(shown.count(), 1);

    OnboardingPresenter::shared().show();
    EXPECT_FALSE(flow); // the old window is gone
    flow = OnboardingPresenter::shared().flow();
    EXPECT_EQ(flow->step(), OnboardingStep::welcome);
    EXPECT_TRUE(flow->pageContent()->findChild<RecordingIslandDemo*>());
    EXPECT_FALSE(flow->shortcutNote());
    EXPECT_FALSE(flow->transfer().workingVariant());
    EXPECT_FALSE(flow->backButton()->isVisible());
    // The counter counts from one, while the rail's current() counts from zero.
    EXPECT_EQ(flow->counter()->text(), "1 / 9");
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(OnboardingFlowTest, PermissionRowsHintsAndSummaryFollowEachRefresh)
{
    permissions->accessibilityGranted = false;
    permissions->microphoneAccess = MicrophoneAccess::denied;
    permissions->screenGranted = false;
    permissions->inputMonitoringGranted = false;
    flow->primaryButton()->click(); // welcome asks, then shows the checks
    ASSERT_EQ(flow->step(), OnboardingStep::permissions);
    EXPECT_TRUE(rowTexts("Microphone").contains("Off"));
    EXPECT_TRUE(rowTexts("Microphone").contains("No microphone found. Connect or enable one, then Check again."));
    EXPECT_TRUE(rowTexts("Screen Recording").contains("The screen can't be read: tolvane needs an X11 session."));
    EXPECT_TRUE(rowTexts("Input Monitoring").contains("Needs an X11 display with the XTEST and XInput2 extensions."));
    EXPECT_FALSE(shown("permissionsSummary"));

    // Granted elsewhere: the next activation-time refresh shows it, input monitoring aside.
    permissions->accessibilityGranted = true;
    permissions->microphoneAccess = MicrophoneAccess::authorized;
    permissions->screenGranted = true;
    // Called by hand in place of the window's activation; changing the doubles alone tells the
    // flow nothing.
    flow->refreshPermissions();
    EXPECT_TRUE(rowTexts("Microphone").contains("On"));
    EXPECT_FALSE(rowTexts("Microphone").contains("No microphone found. Connect or enable one, then Check again."));
    // Input monitoring is still off here and the summary appears all the same, so the summary must
    // not be made to wait for it.
    EXPECT_TRUE(rowTexts("Input Monitoring").contains("Off"));
    EXPECT_TRUE(pageTexts().contains("Microphone, Screen Recording, and Accessibility are on. Continue."));
}

TEST_F(OnboardingFlowTest, ALanguagePressStoresItAndItsModelAndTheCardFollows)
{
    walkTo(OnboardingStep::language);
    EXPECT_TRUE(pageTexts().contains("English dictation. Whisper small.en is the default here."));
    EXPECT_TRUE(flow->pageContent()->findChild<QWidget*>("defaultTag"));
    // A value that no language press would choose, set beforehand so the last check can tell that
    // a press writes the language and the model but leaves the engine alone.
    UserDefaults::standard().set(QStringLiteral("speech.engine"), QStringLiteral("openAICompatible"));

    struct Case {
        const char* code;
        const char* model;
        const char* sentence;
    };
    // English comes last on purpose. It is the language the step opens with, so pressing it after
    // three others shows that the small model, its sentence and the default tag all come back. The
    // three before it share one model and differ in their sentence.
    const Case cases[] = {
        { "fr", "large-v3_turbo", "French needs a multilingual model. Parakeet does not run on Linux, so Whisper large-v3 turbo is the pick here." },
        { "ja", "large-v3_turbo", "Japanese is outside Parakeet's coverage. Whisper large-v3 turbo (~99 languages) auto-detects." },
        { "auto", "large-v3_turbo", "Whisper large-v3 turbo covers ~99 languages and auto-detects. Heavier download." },
        { "en", "small.en_217MB", "English dictation. Whisper small.en is the default here." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto* row = flow->pageContent()->findChild<QAbstractButton*>(QStringLiteral("language-") + c.code);
        ASSERT_TRUE(row);
        row->click();
        EXPECT_EQ(UserDefaults::standard().typedString("speech.language"), c.code);
        EXPECT_EQ(UserDefaults::standard().typedString("speech.model"), c.model);
        EXPECT_TRUE(pageTexts().contains(c.sentence));
        // The lookup ignores visibility, so for the other languages the tag must be gone from the
        // page, not just hidden. The pageTexts call just above has already brought the page up to
        // date.
        EXPECT_EQ(flow->pageContent()->findChild<QWidget*>("defaultTag") != nullptr, QString(c.code) == "en");
    }
    // A list's contains compares whole entries, so this asks for a text that is exactly this word,
    // not for a sentence that mentions it.
    EXPECT_TRUE(pageTexts().contains("auto-detect"));
    EXPECT_EQ(UserDefaults::standard().typedString("speech.engine"), "openAICompatible");
}

TEST_F(OnboardingFlowTest, DownloadWithACustomModelChosenFetchesAndSelectsTheBuiltInRow)
{
    CustomWhisperModel custom;
    custom.id = QStringLiteral("mine");
    custom.name = QStringLiteral("Mine");
    custom.hfRepo = QStringLiteral("someone/models");
    custom.hfVariant = QStringLiteral("tiny");
    custom.source = CustomWhisperModel::Source::huggingFace;
    CustomWhisperModel::upsert(custom, UserDefaults::standard());
    // The custom model is stored before the settings object is rebuilt over the same defaults. The
    // assignment destroys the old object, so the controller is remade and the presenter given the
    // new pointer before show() builds another flow from them.
    settings = std::make_unique<AppSettings>(UserDefaults::standard());
    makeController();
    OnboardingPresenter::shared().settings = settings.get();
    OnboardingPresenter::shared().show();
    flow = OnboardingPresenter::shared().flow();
    settings->selectCustomModel(QStringLiteral("mine"));
    ASSERT_EQ(settings->customModelID(), "mine");
    // With the model absent the footer button offers Download instead of Continue; without this
    // there would be nothing to press.
    onDisk = false;
    walkTo(OnboardingStep::model);
    EXPECT_EQ(flow->primaryButton()->text(), "Download");

    flow->primaryButton()->click();
    // The built-in row is the one downloaded and the one the on-disk test now reads.
    EXPECT_FALSE(settings->customModelID());
    EXPECT_FALSE(UserDefaults::standard().typedString("speech.customModelID"));
    EXPECT_EQ(settings->speechModel(), SpeechModelChoice::defaultChoice().variant);
}

TEST_F(OnboardingFlowTest, TheRailEasesToTheNextStepAndAChangeWithinAStepKeepsItsControls)
{
    InkStepRail* rail = flow->rail();
    flow->goToStep(OnboardingStep::permissions);
    // The rail has to be the same widget after a step change. A rebuilt one would start at its new
    // place with nothing to ease from.
    EXPECT_EQ(flow->rail(), rail);
    EXPECT_EQ(rail->current(), 1);
    ASSERT_TRUE(rail->animation());
    EXPECT_EQ(rail->animation()->duration(), OnboardingFlow::slideMs);
    EXPECT_EQ(rail->animation()->state(), QAbstractAnimation::Running);
    // Ease in and out: slow at both ends.
    const QEasingCurve curve = rail->animation()->easingCurve();
    // A straight line would give 0.1 and 0.9 here and fail at both ends. A cubic in-out curve
    // gives 4 x 0.1^3 = 0.004 at the start and 0.996 near the end, and passes.
    EXPECT_LT(curve.valueForProgress(0.1), 0.05);
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.5, 1e-3);
    EXPECT_GT(curve.valueForProgress(0.9), 0.95);
    // The setting is read when the step changes, so it is switched on just before the move and off
    // again once the shorter duration has been checked.
    platform().defaults->set(QStringLiteral("QXReduceMotion"), true);
    flow->goToStep(OnboardingStep::shortcut);
    EXPECT_EQ(rail->animation()->duration(), OnboardingFlow::fadeMs);
    platform().defaults->set(QStringLiteral("QXReduceMotion"), false);
    // Waits for the rail to arrive, so its movement is over before the pointer work below.
    ASSERT_TRUE(test::waitUntil([&] { return rail->progress() == 1; }));

    // The shortcut step: the hovered button that changed the chord is still there, still
    // hovered, and the key caps follow in place.
    flow->refreshNow();
    // Guarded pointers, so that a rebuild of the page shows itself: the old widgets would be
    // deleted and the second assertion on both pointers would find null.
    QPointer<ChordEditorFace> face = flow->pageContent()->findChild<ChordEditorFace*>("sessionChordFace");
    QPointer<InkSecondaryButton> optionSpace;
    for (InkSecondaryButton* button : flow->pageContent()->findChildren<InkSecondaryButton*>())
        if (button->text() == QStringLiteral("Use ⌥Space"))
            optionSpace = button;
    ASSERT_TRUE(face && optionSpace);
    // The pointer is moved first so the hover is set before the click. A replacement button under
    // a resting pointer would not have received that move.
    QTest::mouseMove(optionSpace, optionSpace->rect().center());
    ASSERT_TRUE(RetroHover::of(optionSpace)->hovering());
    QTest::mouseClick(optionSpace, Qt::LeftButton, {}, optionSpace->rect().center());
    ASSERT_EQ(settings->chord(), (HotkeyChord { 49, 0x800 }));
    flow->refreshNow();
    ASSERT_TRUE(face && optionSpace);
    EXPECT_EQ(face->keys(), settings->chord().keycaps());
    EXPECT_TRUE(RetroHover::of(optionSpace)->hovering());

    // The language step scrolled down: a choice keeps the rows and the place; the next step
    // starts at the top.
    walkTo(OnboardingStep::language);
    flow->refreshNow();
    QScrollBar* bar = flow->page()->scrollArea()->verticalScrollBar();
    // Without something to scroll, the checks on the kept place would hold at 0 and say nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    QPointer<QAbstractButton> french = flow->pageContent()->findChild<QAbstractButton*>("language-fr");
    ASSERT_TRUE(french);
    french->click();
    flow->refreshNow();
    EXPECT_TRUE(french);
    EXPECT_EQ(bar->value(), bar->maximum());
    flow->goToStep(OnboardingStep::model);
    // The scroll bar is fetched through the page again, as the bar held above belongs to the step
    // just left.
    EXPECT_EQ(flow->page()->scrollArea()->verticalScrollBar()->value(), 0);
}

TEST_F(OnboardingFlowTest, DownloadProgressTicksKeepThePickerAndMoveTheBar)
{
    auto whisper = std::make_shared<test::ScriptedWhisperEngine>();
    platform().whisper = whisper;
    auto gate = std::make_shared<test::Gate>();
    // The script reports 0.3 and then 0.6, has no error, and then waits at the gate. That holds
    // the download at 60% for as long as the checks need; without the gate it could finish before
    // they run.
    whisper->downloadScripts[settings->speechModel()] = { { 0.3, 0.6 }, std::nullopt, {}, gate };
    onDisk = false;
    walkTo(OnboardingStep::model);
    flow->refreshNow();
    QPointer<SpeechModelPicker> picker = flow->pageContent()->findChild<SpeechModelPicker*>();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(pageTexts().contains("Press Download to fetch the selected model, then Continue."));
    EXPECT_FALSE(shown("downloadStatus"));

    flow->primaryButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return flow->transfer().fraction() == 0.6; }));
    EXPECT_TRUE(pageTexts().contains("Downloading 60%. Keep this window open."));
    EXPECT_TRUE(shown("downloadStatus"));
    EXPECT_FALSE(pageTexts().contains("Press Download to fetch the selected model, then Continue."));
    // Compares widget identity. A progress tick may change texts and the bar, but a new picker
    // would lose what the user is pointing at or has scrolled to.
    EXPECT_EQ(picker, flow->pageContent()->findChild<SpeechModelPicker*>()) << "a tick rebuilt the model list";
    EXPECT_EQ(flow->primaryButton()->text(), "Downloading 60%");

    // Set before the gate opens, so that when the download ends and the flow asks whether the
    // model is on disk, the answer is already yes.
    onDisk = true;
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return !flow->transfer().workingVariant(); }));
    EXPECT_TRUE(pageTexts().contains("Selected model is on this computer. Continue when you are ready."));
    EXPECT_FALSE(shown("downloadStatus"));
    EXPECT_TRUE(picker);
    EXPECT_EQ(flow->primaryButton()->text(), "Continue");
}

TEST_F(OnboardingFlowTest, AFailedDownloadIsBroughtIntoViewWithTheLineSayingWhatToDoNext)
{
    auto whisper = std::make_shared<test::ScriptedWhisperEngine>();
    platform().whisper = whisper;
    // One progress report, then an error message. The null gate lets the script run through
    // without a stop.
    whisper->downloadScripts[settings->speechModel()] = { { 0.2 }, QStringLiteral("The network went away."), {}, nullptr };
    onDisk = false;
    walkTo(OnboardingStep::model);
    flow->refreshNow();
    auto* picker = flow->pageContent()->findChild<SpeechModelPicker*>();
    ASSERT_TRUE(picker);
    QAbstractScrollArea* area = flow->page()->scrollArea();
    ASSERT_EQ(area->verticalScrollBar()->value(), 0);
    InkText* pressDownload = nullptr;
    for (InkText* text : flow->pageContent()->findChildren<InkText*>())
        if (text->text() == QStringLiteral("Press Download to fetch the selected model, then Continue."))
            pressDownload = text;
    ASSERT_TRUE(pressDownload);
    // Maps the widget into the viewport's coordinates and asks for its whole rectangle to lie
    // inside, so a line cut by the edge counts as out of view.
    const auto inView = [&](QWidget* widget) {
        const QRect rect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        return widget->isVisible() && area->viewport()->rect().contains(rect);
    };
    // The starting point has to be out of view, or the final check would pass without any
    // scrolling.
    ASSERT_FALSE(inView(pressDownload)) << "the line starts under the model list";

    flow->primaryButton()->click(); // Download, from the footer at the top of the page
    // Two waits, because the failure and the scroll are separate events: first the download has
    // stopped and the banner exists, then both the banner and the instruction have come into view.
    ASSERT_TRUE(test::waitUntil([&] { return !flow->transfer().workingVariant() && picker->banner(); }, 5000));
    EXPECT_TRUE(test::waitUntil([&] { return inView(picker->banner()) && inView(pressDownload); }, 2000))
        << "scrolled to " << area->verticalScrollBar()->value();
}

TEST_F(OnboardingFlowTest, TheAppearanceStepIsTheAppearancePagesSegmentedControl)
{
    walkTo(OnboardingStep::appearance);
    flow->refreshNow();
    auto* segment = flow->pageContent()->findChild<InkAppearanceSegment*>();
    ASSERT_TRUE(segment);
    EXPECT_TRUE(segment->segment(settings->appearance())->isSelected());
    QTest::mouseClick(segment->segment(AppAppearance::dark), Qt::LeftButton);
    EXPECT_EQ(settings->appearance(), AppAppearance::dark);
    EXPECT_TRUE(segment->segment(AppAppearance::dark)->isSelected());
    EXPECT_FALSE(segment->segment(AppAppearance::system)->isSelected());
    // The window follows at once: graphite under the page.
    EXPECT_TRUE(test::near(test::pixelAt(test::renderWidget(*flow, 1), QPointF(550, 600)), QColor(0x2C, 0x2C, 0x2E)));
}

// "Show welcome" during a run drops the window for a fresh one (the close light is the X11 test's).
TEST_F(OnboardingFlowTest, AWindowDroppedMidRunCancelsTheRecording)
{
    walkTo(OnboardingStep::practice);
    flow->refreshNow();
    auto* tryButton = flow->pageContent()->findChild<InkPrimaryButton*>("practiceButton");
    ASSERT_TRUE(tryButton);
    EXPECT_EQ(tryButton->text(), "Try a 5-second session");
    ASSERT_TRUE(tryButton->isEnabled());
    tryButton->click();
    ASSERT_TRUE(test::waitUntil([&] { return controller->isRecording(); }, 5000));
    // The phase change alone doesn't guarantee that the page has caught up, so the button's title
    // and the footer's state are read after a refresh.
    flow->refreshNow();
    EXPECT_EQ(flow->pageContent()->findChild<InkPrimaryButton*>("practiceButton")->text(), "Listening…");
    EXPECT_FALSE(flow->primaryButton()->isEnabled());
    EXPECT_FALSE(flow->backButton()->isEnabled());

    OnboardingPresenter::shared().dropWindow();
    // Read with no wait in between: dropping the window has to cancel the run before it returns.
    // The empty scheduler shows that no timed callback is left to fire for a flow that no longer
    // exists.
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(scheduler.pending(), 0u);
}

// Through a whole run the practice button keeps one width, that of its widest title, and Cancel
// beside it its place: a click aimed at either never lands on the other, and when the run ends
// nothing takes Cancel's place.
TEST_F(OnboardingFlowTest, ThePracticeButtonsStayWhereTheyAreThroughARun)
{
    walkTo(OnboardingStep::practice);
    auto* tryButton = flow->pageContent()->findChild<InkPrimaryButton*>("practiceButton");
    auto* cancel = flow->pageContent()->findChild<QWidget*>("practiceCancel");
    ASSERT_TRUE(tryButton && cancel);
    // One snapshot of the practice row. An empty cancel means the button was hidden at that
    // moment, which differs from a button with an empty rectangle.
    struct Seen {
        QString title;
        QRect button;
        std::optional<QRect> cancel;
    };
    std::vector<Seen> seen;
    const auto look = [&] {
        flow->refreshNow();
        // A changed title or visibility only posts a layout request. It is delivered here so the
        // rectangles are those the user would see, not those from before the change.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const auto place = [&](QWidget* w) { return QRect(w->mapTo(flow->pageContent(), QPoint()), w->size()); };
        seen.push_back({ tryButton->text(), place(tryButton),
            cancel->isVisibleTo(flow->pageContent()) ? std::optional(place(cancel)) : std::nullopt });
    };
    // The idle row, taken before the run, is the reference that later button rectangles are
    // compared with.
    look();
    // Looking at every phase change catches short phases such as saving that polling could miss.
    // The flow is the connection's context, so the connection ends with it.
    QObject::connect(controller.get(), &SessionController::phaseChanged, flow, look);
    tryButton->click();
    ASSERT_TRUE(test::waitUntil([&] { return controller->isRecording(); }));
    look();
    // Moves the manual clock one second past the recording's length, so the timed stop fires
    // without waiting in real time.
    scheduler.advance(PracticeRun::recordSeconds + 1);
    ASSERT_TRUE(test::waitUntil([&] { return !flow->practice().isRunning(); }));
    look();

    QStringList titles;
    for (const Seen& s : seen)
        titles << s.title;
    // Guards against an empty result: the run must have been seen both recording and saving before
    // equal rectangles mean anything.
    ASSERT_TRUE(titles.contains("Listening…") && titles.contains("Saving")) << titles.join(", ").toStdString();
    EXPECT_EQ(titles.last(), "Try a 5-second session");
    std::optional<QRect> cancelPlace;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.title.toStdString());
        EXPECT_EQ(s.button, seen.front().button);
        if (!s.cancel)
            continue;
        // The first visible Cancel is compared with itself through value_or and then becomes the
        // reference; later ones must match it exactly.
        EXPECT_EQ(s.cancel, cancelPlace.value_or(*s.cancel));
        cancelPlace = s.cancel;
        // QRect's right() is the last column inside the button, so a greater left edge means the
        // two don't share a single column.
        EXPECT_GT(s.cancel->left(), s.button.right());
    }
    ASSERT_TRUE(cancelPlace) << "Cancel never showed: the test proves nothing";

    // The one width is the widest title's.
    int widest = 0;
    // Measured from buttons made here rather than written as a number, so the expected width
    // follows whatever font the test runs with.
    for (const QString& title : OnboardingPractice::titles())
        widest = std::max(widest, InkPrimaryButton(title, true, true, RetroLift::none).sizeHint().width());
    EXPECT_EQ(seen.front().button.width(), widest);
}

TEST_F(OnboardingFlowTest, PracticeWarnsAndHoldsTheButtonUntilReady)
{
    // Both requirements are missing at first, and the page must name the permissions. Granting
    // them leaves the model as the one thing missing: its line must show, and the button must stay
    // disabled for that reason alone.
    permissions->screenGranted = false;
    onDisk = false;
    walkTo(OnboardingStep::model);
    flow->goToStep(OnboardingStep::practice);
    flow->refreshPermissions();
    EXPECT_TRUE(pageTexts().contains("Permissions are still off. Go Back and turn them on, then Reopen if needed."));
    EXPECT_FALSE(flow->pageContent()->findChild<InkPrimaryButton*>("practiceButton")->isEnabled());
    permissions->screenGranted = true;
    flow->refreshPermissions();
    EXPECT_TRUE(pageTexts().contains("The speech model is not on disk yet. Go Back and download it."));
    EXPECT_FALSE(flow->pageContent()->findChild<InkPrimaryButton*>("practiceButton")->isEnabled());
}

TEST_F(OnboardingFlowTest, ModelStepShowsThePickerAndWhetherTheSelectedModelIsOnDisk)
{
    walkTo(OnboardingStep::model);
    EXPECT_TRUE(flow->pageContent()->findChild<SpeechModelPicker*>());
    EXPECT_TRUE(pageTexts().contains("Selected model is on this computer. Continue when you are ready."));
    EXPECT_EQ(flow->primaryButton()->text(), "Continue");
    // Changed while the step is on screen: the line and the footer button have to follow on a
    // refresh, without leaving the step and coming back.
    onDisk = false;
    EXPECT_TRUE(pageTexts().contains("Press Download to fetch the selected model, then Continue."));
    flow->refreshNow();
    EXPECT_EQ(flow->primaryButton()->text(), "Download");
}

TEST_F(OnboardingFlowTest, LeavingTheModelStepCrossesThePagesWhileItsDimmedRowsStayDimmed)
{
    walkTo(OnboardingStep::model);
    // Waits out the crossing that walkTo started; otherwise the picture taken below could already
    // be a blend of two pages.
    ASSERT_TRUE(test::waitUntil([&] { return !flow->transition(); }, 2000));
    auto* picker = flow->pageContent()->findChild<SpeechModelPicker*>();
    ASSERT_TRUE(picker);
    const QList<SpeechModelRowView*> rows = picker->rows();
    const auto dimmed = std::count_if(rows.begin(), rows.end(), [](SpeechModelRowView* row) { return row->paintedOpacity() < 1; });
    ASSERT_GT(dimmed, 0) << "rows this build cannot run carry their own opacity";
    QCoreApplication::processEvents();
    // Limits both pictures to the page's area. The rail and the footer also change with the step
    // and would make the images differ even if the page had not moved.
    const QRect content(flow->page()->mapTo(flow, QPoint(0, 0)), flow->page()->size());
    const QImage before = test::shownImage(*flow).copy(content);

    // Qt reports a painter that can't start on stderr, so the capture has to be in place before
    // the crossing paints its first frame.
    test::StderrCapture log;
    {
        // While this driver exists, animations advance by its calls and not by the clock, so the
        // halfway picture is the same on a slow machine. The inner scope releases it before the
        // clean-up checks.
        test::ManualAnimationDriver driver;
        flow->goToStep(OnboardingStep::practice);
        driver.advanceBy(OnboardingFlow::slideMs / 2);
        QCoreApplication::processEvents();
        const QImage midway = test::shownImage(*flow).copy(content);
        // Half faded and moving: neither the model step as it stood nor a blank page.
        EXPECT_NE(midway, before);
        int modelInk = 0;
        // Looks at every second pixel in both directions, which is enough to tell ink from an
        // empty page: a blank white canvas has no pixel darker than 128.
        for (int y = 0; y < midway.height(); y += 2)
            for (int x = 0; x < midway.width(); x += 2)
                if (qGray(midway.pixel(x, y)) < 128)
                    ++modelInk;
        EXPECT_GT(modelInk, 0);
        // Half the duration has passed already, so another full one goes beyond the end and lets
        // the crossing finish.
        driver.advanceBy(OnboardingFlow::slideMs);
    }
    QCoreApplication::processEvents();
    // processEvents may leave deleteLater() requests waiting when no event loop is running, so
    // they are delivered explicitly before checking that the crossing widget is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(flow->transition());
    EXPECT_FALSE(flow->findChild<QWidget*>(QStringLiteral("pageCrossing")));
    EXPECT_EQ(log.count(QStringLiteral("QPainter::begin")), 0) << log.text().toStdString();
}

// A click into the new step while the pages still cross reaches the new step's control: the
// crossing is a picture over it and takes no clicks.
TEST_F(OnboardingFlowTest, AClickIntoTheNewStepDuringTheCrossingReachesIt)
{
    walkTo(OnboardingStep::clipboard);
    ASSERT_TRUE(test::waitUntil([&] { return !flow->transition(); }, 2000));
    // The click must change something: had dark been set already, the final check would pass with
    // the click lost.
    ASSERT_NE(settings->appearance(), AppAppearance::dark);
    test::ManualAnimationDriver driver;
    flow->goToStep(OnboardingStep::appearance);
    driver.advanceBy(OnboardingFlow::slideMs / 4);
    QCoreApplication::processEvents();
    // Confirms that the crossing still covers the page at the moment of the click, a quarter of
    // the way through.
    ASSERT_TRUE(flow->transition());
    ASSERT_TRUE(flow->findChild<QWidget*>(QStringLiteral("pageCrossing")));
    auto* segment = flow->pageContent()->findChild<InkAppearanceSegment*>();
    ASSERT_TRUE(segment);
    QWidget* dark = segment->segment(AppAppearance::dark);
    // Through the window, as the pointer's click comes: to whatever stands at that point.
    const QPoint at = dark->mapTo(flow->window(), dark->rect().center());
    // Sent to the native window, so Qt itself finds the widget at that point. The widget overload
    // of mouseClick would deliver straight to the segment, past anything lying on top of it.
    QTest::mouseClick(flow->window()->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(settings->appearance(), AppAppearance::dark);
    driver.advanceBy(OnboardingFlow::slideMs);
}

TEST_F(OnboardingFlowTest, LanguageFlagsRenderInColour)
{
    walkTo(OnboardingStep::language);
    flow->refreshNow();
    auto* row = flow->pageContent()->findChild<QWidget*>(QStringLiteral("language-fr"));
    ASSERT_TRUE(row);
    InkText* flag = row->findChildren<InkText*>().value(0);
    ASSERT_TRUE(flag);
    ASSERT_EQ(flag->text(), QStringLiteral("🇫🇷"));
    for (qreal ratio : { 1.0, 2.0 }) {
        const QImage image = test::renderWidget(*flag, ratio);
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The gap between the strongest and weakest channel measures colour. Black, white
                // and grey give 0, while a red of (200, 40, 40) gives 160 and counts. The alpha
                // limit leaves out soft edges.
                if (c.alpha() > 200 && std::max({ c.red(), c.green(), c.blue() }) - std::min({ c.red(), c.green(), c.blue() }) > 80)
                    ++coloured;
            }
        // A missing emoji face draws a box or letters in ink: no colour at all.
        EXPECT_GT(coloured, int(20 * ratio * ratio)) << "ratio " << ratio;
    }
}

TEST_F(OnboardingFlowTest, FrameRendersAtBothRatiosAndDarkGivesGraphite)
{
    flow->refreshNow();
    test::saveGallery(test::renderWidget(*flow, 1), QStringLiteral("onboarding-welcome-light-@1x"));
    walkTo(OnboardingStep::shortcut);
    flow->startCapture(false);
    flow->refreshNow();
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        // Applied on each pass because the previous one ended in dark.
        applyAppAppearance(AppAppearance::light);
        const QImage light = test::renderWidget(*flow, ratio);
        EXPECT_EQ(light.size(), QSize(560, 720) * ratio);
        EXPECT_EQ(flow->titleStrip()->height(), 40);
        // The rail must be on screen with its labels.
        ASSERT_TRUE(flow->rail());
        EXPECT_TRUE(flow->rail()->isVisible());
        EXPECT_GT(flow->rail()->height(), 0);
        EXPECT_EQ(flow->pageContent()->width(), OnboardingFlow::pageWidth);
        // The canvas under the page, the ink rule above the footer.
        EXPECT_TRUE(test::near(test::pixelAt(light, QPointF(550, 600)), QColor(255, 255, 255)));
        // The footer is the primary button's parent, so the rule is the row just above its top.
        // Adding 0.5 samples the middle of that row at either ratio.
        const int ruleY = flow->primaryButton()->parentWidget()->y() - 1;
        EXPECT_TRUE(test::near(test::pixelAt(light, QPointF(280, ruleY + 0.5)), QColor(0, 0, 0)));
        // While capturing, the chord's outline is dashed: both ink and canvas along its top.
        auto* face = flow->pageContent()->findChild<ChordEditorFace*>("sessionChordFace");
        ASSERT_TRUE(face);
        ASSERT_TRUE(face->isListening());
        const QImage faceImage = test::renderWidget(*face, ratio);
        const int inkRun = test::countInRow(faceImage, int(1 * ratio), 0, faceImage.width() - 1, QColor(0, 0, 0));
        EXPECT_GT(inkRun, 0);
        // A solid outline would fill nearly the whole row. At ratio 2, for example, at least 9
        // pixels of it must be something other than ink.
        EXPECT_LT(inkRun, faceImage.width() - int(4 * ratio));
        test::saveGallery(light, QStringLiteral("onboarding-shortcut-light-@%1x").arg(int(ratio)));

        applyAppAppearance(AppAppearance::dark);
        const QImage dark = test::renderWidget(*flow, ratio);
        EXPECT_TRUE(test::near(test::pixelAt(dark, QPointF(550, 600)), QColor(0x2C, 0x2C, 0x2E)));
    }
}

// The nine-step rail fits the 560-wide window inside the pages' side padding, 36 on each side,
// with a connector between every two steps, on every screen the window may open on.
TEST_F(OnboardingFlowTest, TheRailFitsTheWindowAndJoinsEveryTwoStepsOnEveryScreen)
{
    struct Case {
        QRect screen; // in points
        qreal ratio;
    };
    const Case cases[] = {
        { QRect(0, 0, 1280, 800), 1 },
        { QRect(0, 0, 640, 400), 2 }, // 1280 x 800 pixels at twice
        { QRect(0, 0, 1024, 600), 1 },
        { QRect(0, 0, 1280, 800), 2 }, // 2560 x 1600 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2 at %3").arg(c.screen.width()).arg(c.screen.height()).arg(c.ratio).toStdString());
        // The window SetUp opened belongs to another screen, so it is dropped before the new one
        // is plugged in and show() places a fresh one there.
        OnboardingPresenter::shared().dropWindow();
        test::PluggedScreen plugged(QStringLiteral("rail"), c.screen, true);
        test::ScaledScreen scaled(plugged.screen(), c.ratio);
        OnboardingPresenter::shared().show();
        flow = OnboardingPresenter::shared().flow();
        ASSERT_TRUE(flow);
        walkTo(OnboardingStep::language); // done steps, the current one and steps to come
        // The connector colours are sampled below, so the rail must have finished easing to the
        // current step.
        ASSERT_TRUE(test::waitUntil([&] { return flow->rail()->progress() == 1; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        InkStepRail* rail = flow->rail();
        const QRect inWindow(rail->mapTo(flow, QPoint()), rail->size());
        EXPECT_EQ(inWindow.left(), 36);
        // QRect's right() is the last column inside, hence the extra 1: a rail from 36 to 523 in a
        // 560-wide window leaves 560 - 1 - 523 = 36.
        EXPECT_EQ(flow->width() - 1 - inWindow.right(), 36);
        const qreal firstMarker = rail->markerRect(0).left(), lastMarker = rail->width() - rail->markerRect(8).right();
        EXPECT_NEAR(firstMarker, lastMarker, 1) << "the markers sit in the middle of the rail";
        const QImage picture = test::renderWidget(*flow, c.ratio);
        // Nine steps have eight connectors. The language step is at index 5, so connectors 0 to 4
        // lead up to it and are green, while 5 to 7 are still ahead and keep the rule colour.
        for (int i = 0; i < 8; ++i) {
            const QRectF connector = rail->connectorRect(i).translated(inWindow.topLeft());
            EXPECT_GE(connector.width(), 8) << "connector " << i;
            EXPECT_TRUE(test::near(test::pixelAt(picture, connector.center()), (i < 5 ? Ink::green : Ink::rule).current()))
                << "connector " << i;
        }
        // Dropped before the scaling and the plugged screen go out of scope at the end of the
        // pass, so no window is left on a screen being removed.
        OnboardingPresenter::shared().dropWindow();
    }
}

TEST(OnboardingWindowFrame, CentredInTheAvailableAreaAndNeverTallerThanIt)
{
    struct Case {
        QRect available;
        QRect frame;
    };
    // The first row works out as (1280 - 560) / 2 = 360 across and (800 - 720) / 2 = 40 down. On
    // the second screen the area's origin is added: 1280 + (1920 - 560) / 2 = 1960. Height is cut
    // to what is available but width is not: in a 500-wide area centring would give -30, and the
    // left edge is held at 0 instead.
    const Case cases[] = {
        { QRect(0, 0, 1280, 800), QRect(360, 40, 560, 720) },
        { QRect(0, 0, 1024, 600), QRect(232, 0, 560, 600) }, // a netbook: the whole height, scrolling
        { QRect(0, 24, 1024, 552), QRect(232, 24, 560, 552) }, // under a top panel, above a bottom one
        { QRect(1280, 0, 1920, 1080), QRect(1960, 180, 560, 720) }, // a second screen
        { QRect(0, 0, 500, 400), QRect(0, 0, 560, 400) }, // narrower than the window: its left side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(c.available.x()).arg(c.available.y()).arg(c.available.width()).arg(c.available.height()).toStdString());
        EXPECT_EQ(OnboardingPresenter::frameWithin(c.available), c.frame);
    }
}

TEST_F(OnboardingFlowTest, OnAShortScreenTheStripAndFooterStayOnItAndTheStepsScroll)
{
    OnboardingPresenter::shared().dropWindow();
    test::PluggedScreen netbook(QStringLiteral("netbook"), QRect(0, 0, 1024, 600), true);
    OnboardingPresenter::shared().show();
    flow = OnboardingPresenter::shared().flow();
    ASSERT_TRUE(flow);
    // The frame geometry includes any window decoration, so equality with 560 x 600 also means
    // that nothing is added around the flow.
    EXPECT_EQ(flow->frameGeometry(), QRect(232, 0, 560, 600));
    QCoreApplication::processEvents();
    const QRect window = flow->rect();
    EXPECT_EQ(flow->titleStrip()->geometry().top(), 0);
    // Mapped into the window and required to fit whole, since a footer pushed below the screen's
    // edge would leave no way to go on or skip.
    for (QWidget* button : { static_cast<QWidget*>(flow->primaryButton()), static_cast<QWidget*>(flow->skipButton()) })
        EXPECT_TRUE(window.contains(QRect(button->mapTo(flow, QPoint(0, 0)), button->size())));
    walkTo(OnboardingStep::model);
    ASSERT_TRUE(test::waitUntil([&] { return !flow->transition(); }, 2000));
    QAbstractScrollArea* area = flow->page()->scrollArea();
    QScrollBar* bar = area->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // Scrolled to its end, the step shows its last line above the footer.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QRect content(flow->pageContent()->mapTo(area->viewport(), QPoint(0, 0)), flow->pageContent()->size());
    EXPECT_LE(content.bottom(), area->viewport()->rect().bottom());
    // The plugged screen is destroyed when this body ends, before TearDown runs, so the window on
    // it has to be dropped here.
    OnboardingPresenter::shared().dropWindow();
}

} // namespace
