// The content of each onboarding step.
#include "menubar/OnboardingFlow.h"

#include "app/AppSettings.h"
#include "app/AppVersion.h"
#include "app/Permissions.h"
#include "design/ChromeFont.h"
#include "design/InkButtons.h"
#include "design/InkGlyphString.h"
#include "design/InkMeters.h"
#include "design/InkQxMark.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "input/HotkeyChord.h"
#include "input/SessionKeys.h"
#include "menubar/OnboardingPages.h"
#include "menubar/PracticeRun.h"
#include "overlay/RecordingIsland.h"
#include "session/SessionController.h"
#include "settings/pages/HomeChordEditor.h"
#include "settings/pages/PermissionModel.h"
#include "settings/pages/SpeechModelPicker.h"
#include "speech/TranscriptionLanguage.h"

#include <QBoxLayout>
#include <cmath>

namespace tolvane {

using namespace OnboardingPages;

namespace {

QMargins rowPadding() { return { int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH), int(Ink::rowPaddingV) }; }
QMargins tilePadding() { return { int(Ink::tilePadding), int(Ink::tilePadding), int(Ink::tilePadding), int(Ink::tilePadding) }; }

InkCard* card(QWidget* content) { return new InkCard(content); }

// A card of rows, with a divider (inset `inset`) between each two.
InkCard* rowsCard(const QList<QWidget*>& rows, qreal inset = 0)
{
    QBoxLayout* box = nullptr;
    QWidget* column = stack(Qt::Vertical, 0, {}, &box);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            box->addWidget(new InkDivider(inset));
        box->addWidget(rows[i]);
    }
    return card(column);
}

QString modifierName(SessionModifier modifier) { return SessionModifiers::displayName(modifier); }

} // namespace

QWidget* OnboardingFlow::buildPage(OnboardingStep step)
{
    QBoxLayout* box = nullptr;
    QWidget* page = stack(Qt::Vertical, Ink::sectionSpacing,
        { int(Ink::pageSidePadding), int(Ink::pageTopPadding), int(Ink::pageSidePadding), int(Ink::pageBottomPadding) }, &box);
    page->setObjectName(QStringLiteral("onboardingPage"));
    page->setFixedWidth(pageWidth);
    box->addWidget(pageHeader(OnboardingSteps::title(step), OnboardingSteps::subtitle(step)));
    box->addWidget(buildStepContent(step));
    box->addStretch(1);
    return page;
}

QWidget* OnboardingFlow::buildStepContent(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return welcomeStep();
    case OnboardingStep::permissions: return permissionsStep();
    case OnboardingStep::shortcut: return shortcutStep();
    case OnboardingStep::clipboard: return clipboardStep();
    case OnboardingStep::appearance: return appearanceStep();
    case OnboardingStep::language: return languageStep();
    case OnboardingStep::model: return modelStep();
    case OnboardingStep::practice: return practiceStep();
    case OnboardingStep::ready: return readyStep();
    }
    return new QWidget;
}

QWidget* OnboardingFlow::welcomeStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space24, {}, &box);

    QBoxLayout* inner = nullptr;
    QWidget* demo = stack(Qt::Vertical, Ink::space16,
        { int(Ink::tilePadding), int(Ink::space32), int(Ink::tilePadding), int(Ink::space32) }, &inner);
    QBoxLayout* islandBox = nullptr;
    QWidget* island = stack(Qt::Vertical, 0, { 0, 0, 4, 4 }, &islandBox);
    islandBox->addWidget(new RecordingIslandDemo(IslandStyle::classic, 2, 12));
    inner->addWidget(island, 0, Qt::AlignHCenter);
    InkText* caption = text(QStringLiteral("This is the island while you talk. Timer, your voice, and screen captures so far."),
        InkFont::mono11());
    caption->setAlignment(Qt::AlignHCenter);
    inner->addWidget(caption);
    box->addWidget(card(demo));

    QBoxLayout* brand = nullptr;
    QWidget* brandRow = stack(Qt::Horizontal, Ink::space12, {}, &brand);
    brand->addWidget(new AppLogo(44), 0, Qt::AlignVCenter);
    QBoxLayout* names = nullptr;
    QWidget* nameStack = stack(Qt::Vertical, Ink::labelSpacing, {}, &names);
    names->addWidget(new QXWordmark(18));
    names->addWidget(text(appShortVersion() + QStringLiteral(" (") + appBuildNumber() + QStringLiteral(")"),
        chromeFont(11), Ink::inkSecondary, false));
    brand->addWidget(nameStack, 0, Qt::AlignVCenter);
    brand->addStretch(1);
    box->addWidget(brandRow);
    box->addWidget(text(QStringLiteral("Free and open source."), InkFont::mono13()));
    return content;
}

QWidget* OnboardingFlow::permissionsStep()
{
    const Permissions::Status& status = m_permissions->status();
    const QString x11Hint = QStringLiteral("Needs an X11 display with the XTEST and XInput2 extensions.");
    struct Row {
        QString title;
        QString detail;
        bool granted;
        QString hint;
    };
    const QList<Row> rows {
        { QStringLiteral("Microphone"), QStringLiteral("Hears your voice for the transcript."), status.microphone,
            QStringLiteral("No microphone found. Connect or enable one, then Check again.") },
        { QStringLiteral("Screen Recording"), QStringLiteral("Captures the tiles you drag while talking."), status.screen,
            QStringLiteral("The screen can't be read: tolvane needs an X11 session.") },
        { QStringLiteral("Accessibility"),
            QStringLiteral("Global shortcuts, screen grabs, drawing, paste into other apps, and clipboard history. One "
                           "grant covers all of them."),
            status.accessibility, x11Hint },
        { QStringLiteral("Input Monitoring"),
            QStringLiteral("Helps the Right Ctrl shortcut hear key events reliably (other dictation apps ask for this "
                           "too). Soft — Accessibility still covers most holds."),
            status.inputMonitoring, x11Hint },
    };
    QList<QWidget*> rowWidgets;
    for (const Row& row : rows) {
        QBoxLayout* line = nullptr;
        QWidget* rowWidget = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        rowWidget->setObjectName(row.title);
        line->addWidget(new InkCheck(row.granted), 0, Qt::AlignTop);
        QBoxLayout* labels = nullptr;
        QWidget* labelStack = stack(Qt::Vertical, Ink::labelSpacing, {}, &labels);
        QBoxLayout* head = nullptr;
        QWidget* headRow = stack(Qt::Horizontal, 0, {}, &head);
        head->addWidget(text(row.title, InkFont::rowTitle(), Ink::ink, false));
        head->addStretch(1);
        head->addWidget(text(row.granted ? QStringLiteral("On") : QStringLiteral("Off"), InkFont::mono11(),
            Ink::inkSecondary, false));
        labels->addWidget(headRow);
        labels->addWidget(text(row.detail, InkFont::mono11()));
        if (!row.granted)
            labels->addWidget(text(row.hint, InkFont::mono11()));
        line->addWidget(labelStack, 1);
        rowWidgets << rowWidget;
    }

    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(rowsCard(rowWidgets));
    box->addWidget(text(QStringLiteral("tolvane checks these live: press Check again after a change."), InkFont::mono11()));
    QBoxLayout* buttons = nullptr;
    QWidget* buttonRow = stack(Qt::Horizontal, Ink::space8, {}, &buttons);
    auto* check = new InkSecondaryButton(QStringLiteral("Check again"));
    connect(check, &QAbstractButton::clicked, this, &OnboardingFlow::checkPermissionsAgain);
    auto* reopen = new InkSecondaryButton(QStringLiteral("Reopen"));
    connect(reopen, &QAbstractButton::clicked, this, [] { Permissions::relaunch(); });
    buttons->addWidget(check);
    buttons->addWidget(reopen);
    buttons->addStretch(1);
    box->addWidget(buttonRow);
    if (status.accessibility && status.microphone && status.screen) {
        QBoxLayout* summary = nullptr;
        QWidget* summaryRow = stack(Qt::Horizontal, Ink::space8, {}, &summary);
        summaryRow->setObjectName(QStringLiteral("permissionsSummary"));
        summary->addWidget(new InkCheck(true), 0, Qt::AlignVCenter);
        summary->addWidget(text(QStringLiteral("Microphone, Screen Recording, and Accessibility are on. Continue."),
            InkFont::button(), Ink::ink));
        box->addWidget(summaryRow);
    }
    return content;
}

QWidget* OnboardingFlow::chordRow(const QStringList& keys, bool capturing, bool clipboard)
{
    QBoxLayout* row = nullptr;
    QWidget* widget = stack(Qt::Horizontal, Ink::space8, {}, &row);
    row->addWidget(text(capturing ? QStringLiteral("press keys… esc to cancel") : QStringLiteral("click to rebind"),
                       chromeFont(10), Ink::inkSecondary, false),
        0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* face = new ChordEditorFace;
    face->setObjectName(clipboard ? QStringLiteral("clipboardChordFace") : QStringLiteral("sessionChordFace"));
    face->setKeys(keys);
    face->setListening(capturing);
    connect(face, &QAbstractButton::clicked, this, [this, clipboard] { startCapture(clipboard); });
    row->addWidget(face, 0, Qt::AlignVCenter);
    return widget;
}

QWidget* OnboardingFlow::noteBanner()
{
    if (!m_shortcutNote)
        return nullptr;
    return new InkErrorBanner(*m_shortcutNote);
}

QWidget* OnboardingFlow::shortcutStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("The tray icon and Home keycaps repeat this chord. ⌘Space and ⌥⌘Space stay with the system."),
        InkFont::mono13()));
    QBoxLayout* inner = nullptr;
    QWidget* cardContent = stack(Qt::Vertical, Ink::space12, tilePadding(), &inner);
    inner->addWidget(chordRow(m_settings.chord().keycaps(), m_listening, false));
    QBoxLayout* buttons = nullptr;
    QWidget* buttonRow = stack(Qt::Horizontal, Ink::space8, {}, &buttons);
    auto* change = new InkSecondaryButton(m_listening ? QStringLiteral("Listening") : QStringLiteral("Change"));
    change->setEnabled(!m_listening && !m_listeningClipboard);
    connect(change, &QAbstractButton::clicked, this, [this] { startCapture(false); });
    auto* solo = new InkSecondaryButton(QStringLiteral("Use Right Ctrl"));
    connect(solo, &QAbstractButton::clicked, this, &OnboardingFlow::useSoloKey);
    auto* optionSpace = new InkSecondaryButton(QStringLiteral("Use ⌥Space"));
    connect(optionSpace, &QAbstractButton::clicked, this, &OnboardingFlow::useOptionSpace);
    buttons->addWidget(change);
    buttons->addWidget(solo);
    buttons->addWidget(optionSpace);
    buttons->addStretch(1);
    inner->addWidget(buttonRow);
    box->addWidget(card(cardContent));
    box->addWidget(text(QStringLiteral("Right Ctrl defaults to tap-to-toggle / hold-to-talk. Change activation anytime in General."),
        InkFont::mono11()));
    if (QWidget* banner = noteBanner())
        box->addWidget(banner);
    return content;
}

QWidget* OnboardingFlow::clipboardStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("Copies from other apps land here automatically. Session transcripts and screenshots "
                                       "are tagged. Accessibility for paste already covers this — nothing new to grant."),
        InkFont::mono13()));
    AppSettings* settings = &m_settings;
    Binding<bool> enabled(settings, std::function<bool()>([settings] { return settings->clipboardHistoryEnabled(); }),
        std::function<void(const bool&)>([settings](const bool& on) { settings->setClipboardHistoryEnabled(on); }),
        &AppSettings::clipboardHistoryEnabledChanged);
    auto* toggle = new InkToggleRow(QStringLiteral("Enable clipboard history"),
        QStringLiteral("On by default. Turn off anytime in General."), enabled);
    QBoxLayout* inner = nullptr;
    QWidget* chordArea = stack(Qt::Vertical, Ink::space12, tilePadding(), &inner);
    inner->addWidget(chordRow(m_settings.clipboardChord().keycaps(), m_listeningClipboard, true));
    QBoxLayout* buttons = nullptr;
    QWidget* buttonRow = stack(Qt::Horizontal, Ink::space8, {}, &buttons);
    auto* change = new InkSecondaryButton(m_listeningClipboard ? QStringLiteral("Listening") : QStringLiteral("Change"));
    change->setEnabled(!m_listening && !m_listeningClipboard);
    connect(change, &QAbstractButton::clicked, this, [this] { startCapture(true); });
    auto* reset = new InkSecondaryButton(QStringLiteral("Use ⇧⌘C"));
    reset->setAccessibleName(QStringLiteral("Use ⇧⌘C"));
    connect(reset, &QAbstractButton::clicked, this, &OnboardingFlow::useDefaultClipboardChord);
    buttons->addWidget(change);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    inner->addWidget(buttonRow);
    box->addWidget(rowsCard({ toggle, chordArea }));
    if (QWidget* banner = noteBanner())
        box->addWidget(banner);
    return content;
}

QWidget* OnboardingFlow::appearanceStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("Dark mode uses soft graphite (never midnight black) with a light bevel offset."),
        InkFont::mono13()));
    QBoxLayout* segment = nullptr;
    QWidget* segmentRow = stack(Qt::Horizontal, Ink::space16, rowPadding(), &segment);
    const std::pair<AppAppearance, QString> options[] = { { AppAppearance::system, QStringLiteral("System") },
        { AppAppearance::light, QStringLiteral("Light") }, { AppAppearance::dark, QStringLiteral("Dark") } };
    for (const auto& [appearance, label] : options) {
        auto* option = new InkRadioOption(label);
        option->setCheckable(true);
        option->setChecked(m_settings.appearance() == appearance);
        const AppAppearance value = appearance;
        connect(option, &QAbstractButton::clicked, this, [this, value] { m_settings.setAppearance(value); });
        segment->addWidget(option);
    }
    segment->addStretch(1);
    box->addWidget(card(segmentRow));
    return content;
}

QWidget* OnboardingFlow::languageStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("English gets Whisper small.en. Every other language gets Whisper large-v3 turbo."),
        InkFont::mono13()));

    const QString stored = m_settings.transcriptionLanguage();
    QList<QWidget*> rows;
    for (const TranscriptionLanguage::Choice& choice : TranscriptionLanguage::choices()) {
        QBoxLayout* line = nullptr;
        QWidget* row = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        InkText* flag = text(choice.flag, emojiFont(18), Ink::ink, false);
        flag->setFixedWidth(28);
        flag->setAlignment(Qt::AlignCenter);
        line->addWidget(flag, 0, Qt::AlignVCenter);
        QBoxLayout* labels = nullptr;
        QWidget* labelStack = stack(Qt::Vertical, Ink::labelSpacing, {}, &labels);
        labels->addWidget(text(choice.name, InkFont::rowTitle(), Ink::ink, false));
        labels->addWidget(text(choice.code == QStringLiteral("auto") ? QStringLiteral("auto-detect") : choice.code,
            chromeFont(10), Ink::inkSecondary, false));
        line->addWidget(labelStack, 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addSpacing(int(Ink::space8));
        if (choice.code == stored)
            line->addWidget(new InkCheck(true), 0, Qt::AlignVCenter);
        auto* button = new RowButton(row);
        button->setObjectName(QStringLiteral("language-") + choice.code);
        button->setAccessibleName(choice.name);
        const QString code = choice.code;
        connect(button, &QAbstractButton::clicked, this, [this, code] { selectLanguage(code); });
        rows << button;
    }
    box->addWidget(rowsCard(rows, Ink::rowPaddingH));

    // The recommendation for the stored language.
    const QString recommended = TranscriptionLanguage::recommendedModel(stored, isAppleSilicon);
    const SpeechModelChoice* found = SpeechModelChoice::find(recommended);
    const SpeechModelChoice& entry = found ? *found : SpeechModelChoice::defaultChoice();
    QBoxLayout* inner = nullptr;
    QWidget* recommendation = stack(Qt::Vertical, Ink::space12, tilePadding(), &inner);
    recommendation->setObjectName(QStringLiteral("recommendation"));
    QBoxLayout* tags = nullptr;
    QWidget* tagRow = stack(Qt::Horizontal, Ink::space8, {}, &tags);
    tags->addWidget(text(QStringLiteral("recommended"), chromeFont(10), Ink::inkSecondary, false));
    if (entry.variant == SpeechModelChoice::defaultChoice().variant && stored == QStringLiteral("en")) {
        auto* tag = new InkFace(text(QStringLiteral("default"), chromeFont(10), Ink::ink, false), Ink::fieldRadius,
            Ink::lineWidth, Ink::canvas, Ink::ink, { 6 + 2, 2 + 2, 6 + 2, 2 + 2 });
        tag->setFill(std::nullopt);
        tag->setObjectName(QStringLiteral("defaultTag"));
        tags->addWidget(tag);
    }
    tags->addStretch(1);
    inner->addWidget(tagRow);
    inner->addWidget(text(entry.title, InkFont::rowTitle(), Ink::ink, false));
    inner->addWidget(text(TranscriptionLanguage::recommendationText(stored, isAppleSilicon), InkFont::mono11()));
    QBoxLayout* figures = nullptr;
    QWidget* figureRow = stack(Qt::Horizontal, Ink::space8, {}, &figures);
    for (const QString& emoji : entry.languageFlagEmojis)
        figures->addWidget(text(emoji, emojiFont(14), Ink::ink, false), 0, Qt::AlignVCenter);
    if (entry.languageOverflowCount >= 1)
        figures->addWidget(text(QStringLiteral("+") + QString::number(entry.languageOverflowCount), chromeFont(10),
            Ink::inkSecondary, false), 0, Qt::AlignVCenter);
    figures->addWidget(text(QStringLiteral("· ") + QString::number(entry.megabytes) + QStringLiteral(" MB"), chromeFont(10),
        Ink::inkSecondary, false), 0, Qt::AlignVCenter);
    if (entry.openASRAvgWER)
        figures->addWidget(text(QString::asprintf("· WER %.2f", *entry.openASRAvgWER), chromeFont(10), Ink::inkSecondary,
            false), 0, Qt::AlignVCenter);
    figures->addStretch(1);
    inner->addWidget(figureRow);
    inner->addWidget(text(QStringLiteral("Continue downloads this on the next step, or pick another model there."),
        InkFont::mono11()));
    box->addWidget(card(recommendation));
    return content;
}

QWidget* OnboardingFlow::modelStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("The first download can take a minute on a slow network. Keep this window open. Same "
                                       "stats list as Models."),
        InkFont::mono13()));
    box->addWidget(new SpeechModelPicker(m_settings, *m_transfer));
    const auto fraction = m_transfer->fraction();
    if (m_transfer->workingVariant() && fraction) {
        QBoxLayout* progress = nullptr;
        QWidget* progressStack = stack(Qt::Vertical, Ink::space8, {}, &progress);
        progressStack->setObjectName(QStringLiteral("downloadStatus"));
        progress->addWidget(new InkProgressBar(*fraction, 40));
        progress->addWidget(text(QStringLiteral("Downloading ") + QString::number(qint64(std::round(*fraction * 100)))
                + QStringLiteral("%. Keep this window open."),
            InkFont::mono11()));
        box->addWidget(progressStack);
    } else if (isSelectedModelOnDisk()) {
        QBoxLayout* line = nullptr;
        QWidget* row = stack(Qt::Horizontal, Ink::space8, {}, &line);
        line->addWidget(new InkCheck(true), 0, Qt::AlignVCenter);
        line->addWidget(text(QStringLiteral("Selected model is on this Mac. Continue when you are ready."), InkFont::button(),
            Ink::ink));
        box->addWidget(row);
    } else {
        box->addWidget(text(QStringLiteral("Press Download to fetch the selected model, then Continue."), InkFont::mono11()));
    }
    return content;
}

QWidget* OnboardingFlow::practiceStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    const QString screenshotName = modifierName(m_settings.screenshotKey());
    const QStringList lines { QStringLiteral("Talk for a few seconds, or stay quiet — both paths are fine."),
        QStringLiteral("Hold ") + screenshotName + QStringLiteral(" and drag a rectangle when you want a tile."),
        SessionKeys::drawHint(m_settings.screenshotKey(), m_settings.annotateKey()) };
    QList<QWidget*> rows;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QBoxLayout* line = nullptr;
        QWidget* row = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        InkText* number = text(QString::number(i + 1), InkFont::label(), Ink::ink, false);
        number->setFixedWidth(16);
        line->addWidget(number, 0, Qt::AlignTop);
        line->addWidget(text(lines[i], InkFont::mono13()), 1);
        rows << row;
    }
    box->addWidget(rowsCard(rows));
    box->addWidget(text(QStringLiteral("tolvane stops after about five seconds and shows what happened."), InkFont::mono13()));

    const Permissions::Status& status = m_permissions->status();
    if (!(status.accessibility && status.microphone && status.screen))
        box->addWidget(text(QStringLiteral("Permissions are still off. Go Back and turn them on, then Reopen if needed."),
            InkFont::mono11()));
    else if (!isSelectedModelOnDisk())
        box->addWidget(text(QStringLiteral("The speech model is not on disk yet. Go Back and download it."), InkFont::mono11()));

    const bool running = m_practice->isRunning();
    QBoxLayout* buttons = nullptr;
    QWidget* buttonRow = stack(Qt::Horizontal, Ink::space8, {}, &buttons);
    const bool canStart = canStartPractice();
    auto* tryButton = new InkPrimaryButton(
        running ? OnboardingPractice::runningTitle(m_session.phase()) : OnboardingPractice::startTitle(), true, canStart,
        RetroLift::none);
    tryButton->setObjectName(QStringLiteral("practiceButton"));
    tryButton->setEnabled(canStart);
    connect(tryButton, &QAbstractButton::clicked, this, &OnboardingFlow::startPractice);
    buttons->addWidget(tryButton);
    if (running) {
        auto* cancel = new InkSecondaryButton(QStringLiteral("Cancel"));
        cancel->setObjectName(QStringLiteral("practiceCancel"));
        connect(cancel, &QAbstractButton::clicked, this, &OnboardingFlow::stopPractice);
        buttons->addWidget(cancel);
    }
    buttons->addStretch(1);
    box->addWidget(buttonRow);

    if (const auto& outcome = m_practice->outcome()) {
        InkText* line = text(*outcome, InkFont::mono11());
        line->setObjectName(QStringLiteral("practiceResult"));
        box->addWidget(line);
    } else if (running) {
        const auto status = m_session.statusLine();
        if (status && !status->isEmpty()) {
            InkText* line = text(*status, InkFont::mono11());
            line->setObjectName(QStringLiteral("practiceResult"));
            box->addWidget(line);
        }
    }
    box->addWidget(text(QStringLiteral("You can skip this and try later from Home or the tray icon."), InkFont::mono11()));
    return content;
}

QWidget* OnboardingFlow::readyStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space24, {}, &box);
    auto readyRow = [](const QString& title, const HotkeyChord& chord) {
        QBoxLayout* line = nullptr;
        QWidget* row = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        line->addWidget(text(title, InkFont::rowTitle(), Ink::ink, false), 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addSpacing(int(Ink::space8));
        line->addWidget(new InkKeycapRow(chord.keycaps()), 0, Qt::AlignVCenter);
        return row;
    };
    box->addWidget(rowsCard({ readyRow(QStringLiteral("Start or stop a session"), m_settings.chord()),
        readyRow(QStringLiteral("Open clipboard history"), m_settings.clipboardChord()) }));
    box->addWidget(text(m_settings.chord().displayString() + QStringLiteral(" starts and stops a session. ")
            + m_settings.clipboardChord().displayString()
            + QStringLiteral(" opens clipboard history. While tolvane is saving or transcribing, the tray icon's tool tip says so."),
        InkFont::mono13()));
    return content;
}

} // namespace tolvane
