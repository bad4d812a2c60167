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
#include "design/ScrollReveal.h"
#include "input/HotkeyChord.h"
#include "input/SessionKeys.h"
#include "menubar/OnboardingPages.h"
#include "menubar/PracticeRun.h"
#include "overlay/RecordingIsland.h"
#include "session/SessionController.h"
#include "settings/pages/HomeChordEditor.h"
#include "settings/pages/PermissionModel.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/SpeechModelPicker.h"
#include "speech/TranscriptionLanguage.h"

#include <QBoxLayout>
#include <memory>
#include <cmath>

namespace tolvane {

using namespace OnboardingPages;

namespace {

// QMargins holds whole numbers, so each padding is cut to an int: a padding of 12.5 would become
// 12.
QMargins rowPadding() { return { int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH), int(Ink::rowPaddingV) }; }
QMargins tilePadding() { return { int(Ink::tilePadding), int(Ink::tilePadding), int(Ink::tilePadding), int(Ink::tilePadding) }; }

InkCard* card(QWidget* content) { return new InkCard(content); }

// A card of rows, with a divider (inset `inset`) between each two.
InkCard* rowsCard(const QList<QWidget*>& rows, qreal inset = 0)
{
    // stack() hands back two things: the widget as its result and that widget's layout through the
    // last argument. The other builders here use the same pattern, filling the layout and then
    // returning or nesting the widget.
    QBoxLayout* box = nullptr;
    QWidget* column = stack(Qt::Vertical, 0, {}, &box);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The first row gets no divider above it and nothing follows the last one, so three rows
        // give row, divider, row, divider, row. A single row has none, and an empty list gives a
        // card with an empty column.
        if (i > 0)
            box->addWidget(new InkDivider(inset));
        box->addWidget(rows[i]);
    }
    return card(column);
}

QString modifierName(SessionModifier modifier) { return SessionModifiers::displayName(modifier); }

} // namespace

// Builds the header and the step's content for one step. The step builders register their updates
// through onRefresh while they run, so after this call m_pageUpdates holds the updates of the new
// page and of no other.
QWidget* OnboardingFlow::buildPage(OnboardingStep step)
{
    // This has to come before the step is built. The updates hold plain pointers to widgets of the
    // page they were made for, and clearing afterwards would throw away the new page's updates
    // instead. From here on the former page no longer follows the flow's state.
    m_pageUpdates.clear();
    QBoxLayout* box = nullptr;
    QWidget* page = stack(Qt::Vertical, Ink::sectionSpacing,
        { int(Ink::pageSidePadding), int(Ink::pageTopPadding), int(Ink::pageSidePadding), int(Ink::pageBottomPadding) }, &box);
    page->setObjectName(QStringLiteral("onboardingPage"));
    // The window is 560 wide and the page 546, which leaves 14 for the scroller's gutter. The
    // fixed width also means that wrapped text has the same room on every step.
    page->setFixedWidth(pageWidth);
    box->addWidget(pageHeader(OnboardingSteps::title(step), OnboardingSteps::subtitle(step)));
    box->addWidget(buildStepContent(step));
    // Takes up the spare height when the page is taller than its content, so the header and the
    // content stay at the top instead of being spread apart.
    box->addStretch(1);
    return page;
}

// Each step has its own builder. The switch has no default case, so a compiler that warns about
// unhandled enum values can point here when a step is added to OnboardingStep.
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
    // Reached only for a value that is none of the cases above. The caller puts the result
    // straight into a layout, so it gets an empty widget rather than null.
    return new QWidget;
}

// Nothing on this page depends on state that can change while it is shown, so it registers no
// update with onRefresh.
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
    // The alignment lets the demo keep its own width in the middle of the card; without it the
    // layout would stretch the widget across the whole column.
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
    // Puts the build number in brackets after the version, in the form "1.4 (32)".
    names->addWidget(text(appShortVersion() + QStringLiteral(" (") + appBuildNumber() + QStringLiteral(")"),
        chromeFont(11), Ink::inkSecondary, false));
    brand->addWidget(nameStack, 0, Qt::AlignVCenter);
    brand->addStretch(1);
    box->addWidget(brandRow);
    box->addWidget(text(QStringLiteral("Free and open source."), InkFont::mono13()));
    return content;
}

// The rows are laid out from a table, and each one registers its own update. All the updates read
// the same PermissionModel, so the checks, the On and Off words, the hints and the summary agree
// after a refresh.
QWidget* OnboardingFlow::permissionsStep()
{
    const QString x11Hint = QStringLiteral("Needs an X11 display with the XTEST and XInput2 extensions.");
    struct Row {
        QString title;
        QString detail;
        // A pointer to the Status field this row reports, not its value. The update applies it to
        // the current status each time, so one loop body serves all four permissions. A new row
        // needs only a new table entry.
        bool Permissions::Status::*granted;
        QString hint;
    };
    const QList<Row> rows {
        { QStringLiteral("Microphone"), QStringLiteral("Hears your voice for the transcript."),
            &Permissions::Status::microphone, QStringLiteral("No microphone found. Connect or enable one, then Check again.") },
        { QStringLiteral("Screen Recording"), QStringLiteral("Captures the tiles you drag while talking."),
            &Permissions::Status::screen, QStringLiteral("The screen can't be read: tolvane needs an X11 session.") },
        { QStringLiteral("Accessibility"),
            QStringLiteral("Global shortcuts, screen grabs, drawing, paste into other apps, and clipboard history. One "
                           "grant covers all of them."),
            &Permissions::Status::accessibility, x11Hint },
        { QStringLiteral("Input Monitoring"),
            QStringLiteral("Helps the Right Ctrl shortcut hear key events reliably (other dictation apps ask for this "
                           "too). Soft — Accessibility still covers most holds."),
            &Permissions::Status::inputMonitoring, x11Hint },
    };
    QList<QWidget*> rowWidgets;
    for (const Row& row : rows) {
        QBoxLayout* line = nullptr;
        QWidget* rowWidget = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        rowWidget->setObjectName(row.title);
        auto* check = new InkCheck(false);
        line->addWidget(check, 0, Qt::AlignTop);
        QBoxLayout* labels = nullptr;
        QWidget* labelStack = stack(Qt::Vertical, Ink::labelSpacing, {}, &labels);
        QBoxLayout* head = nullptr;
        QWidget* headRow = stack(Qt::Horizontal, 0, {}, &head);
        head->addWidget(text(row.title, InkFont::rowTitle(), Ink::ink, false));
        head->addStretch(1);
        InkText* state = text(QString(), InkFont::mono11(), Ink::inkSecondary, false);
        head->addWidget(state);
        labels->addWidget(headRow);
        labels->addWidget(text(row.detail, InkFont::mono11()));
        InkText* hint = text(row.hint, InkFont::mono11());
        labels->addWidget(hint);
        line->addWidget(labelStack, 1);
        // The rows are gathered first and put into the card after the loop, because rowsCard needs
        // the whole list to place the dividers.
        rowWidgets << rowWidget;
        // The update outlives this function, while row and rows do not. So the field pointer is
        // copied into the closure, and the widgets are held by pointers that are good as long as
        // the page is.
        onRefresh([this, check, state, hint, granted = row.granted] {
            const bool on = m_permissions->status().*granted;
            check->setDone(on);
            state->setText(on ? QStringLiteral("On") : QStringLiteral("Off"));
            // The hint tells how to get the permission, so it shows only while the permission is
            // off.
            hint->setVisible(!on);
        });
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
    QBoxLayout* summary = nullptr;
    QWidget* summaryRow = stack(Qt::Horizontal, Ink::space8, {}, &summary);
    summaryRow->setObjectName(QStringLiteral("permissionsSummary"));
    summary->addWidget(new InkCheck(true), 0, Qt::AlignVCenter);
    summary->addWidget(text(QStringLiteral("Microphone, Screen Recording, and Accessibility are on. Continue."),
        InkFont::button(), Ink::ink));
    box->addWidget(summaryRow);
    // Input Monitoring is left out on purpose, matching the sentence in the row. With the other
    // three on and Input Monitoring off, its own row says Off and the summary still shows. The
    // practice step tests the same three fields, so change both together.
    onRefresh([this, summaryRow] {
        const Permissions::Status& status = m_permissions->status();
        summaryRow->setVisible(status.accessibility && status.microphone && status.screen);
    });
    return content;
}

// The caption and the keycaps for one of the two chords: the clipboard chord when clipboard is
// true, the session chord otherwise. The shortcut step and the clipboard step share it, and the
// flag picks the setting, the listening state and the object name together.
QWidget* OnboardingFlow::chordRow(bool clipboard)
{
    QBoxLayout* row = nullptr;
    QWidget* widget = stack(Qt::Horizontal, Ink::space8, {}, &row);
    InkText* caption = text(QString(), chromeFont(10), Ink::inkSecondary, false);
    row->addWidget(caption, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* face = new ChordEditorFace;
    face->setObjectName(clipboard ? QStringLiteral("clipboardChordFace") : QStringLiteral("sessionChordFace"));
    // A click on the keycaps starts the same capture as the Change button beside them. The row
    // keeps no state of its own: it shows the result when the next refresh reads the flow's flags
    // and the settings.
    connect(face, &QAbstractButton::clicked, this, [this, clipboard] { startCapture(clipboard); });
    row->addWidget(face, 0, Qt::AlignVCenter);
    onRefresh([this, clipboard, caption, face] {
        // Each chord has its own listening flag, so capturing one never makes the other chord's
        // row say that it is listening.
        const bool capturing = clipboard ? m_listeningClipboard : m_listening;
        caption->setText(capturing ? QStringLiteral("press keys… esc to cancel") : QStringLiteral("click to rebind"));
        face->setKeys((clipboard ? m_settings.clipboardChord() : m_settings.chord()).keycaps());
        face->setListening(capturing);
    });
    return widget;
}

// The button that starts a capture for one chord. Like chordRow, it learns of the capture's start
// and end only through the refresh, which puts the label back to Change once the flag has dropped.
QWidget* OnboardingFlow::changeButton(bool clipboard)
{
    auto* change = new InkSecondaryButton(QStringLiteral("Change"));
    connect(change, &QAbstractButton::clicked, this, [this, clipboard] { startCapture(clipboard); });
    onRefresh([this, clipboard, change] {
        const bool capturing = clipboard ? m_listeningClipboard : m_listening;
        change->setText(capturing ? QStringLiteral("Listening") : QStringLiteral("Change"));
        // The two labels differ in width, so the layout is told to ask for the button's size
        // again.
        change->updateGeometry();
        // The label follows this chord's flag alone, but the button is disabled while either chord
        // is being captured, so it can't begin a second capture on top of a running one.
        change->setEnabled(!m_listening && !m_listeningClipboard);
    });
    return change;
}

// Shows the flow's one shortcut note. The shortcut step and the clipboard step each make a banner
// of their own, but both read m_shortcutNote, and with no note the banner is hidden and takes no
// room.
QWidget* OnboardingFlow::noteBanner()
{
    auto* banner = new InkErrorBanner(QString());
    onRefresh([this, banner] {
        banner->setMessage(m_shortcutNote.value_or(QString()));
        banner->setVisible(m_shortcutNote.has_value());
    });
    return banner;
}

// The buttons only call the flow's methods, and nothing here changes the keycaps directly. The
// chord row and the banner pick up the new chord or the note at the refresh.
QWidget* OnboardingFlow::shortcutStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("The tray icon and Home keycaps repeat this chord. ⌘Space and ⌥⌘Space stay with the system."),
        InkFont::mono13()));
    QBoxLayout* inner = nullptr;
    QWidget* cardContent = stack(Qt::Vertical, Ink::space12, tilePadding(), &inner);
    inner->addWidget(chordRow(false));
    QBoxLayout* buttons = nullptr;
    QWidget* buttonRow = stack(Qt::Horizontal, Ink::space8, {}, &buttons);
    auto* solo = new InkSecondaryButton(QStringLiteral("Use Right Ctrl"));
    connect(solo, &QAbstractButton::clicked, this, &OnboardingFlow::useSoloKey);
    auto* optionSpace = new InkSecondaryButton(QStringLiteral("Use ⌥Space"));
    connect(optionSpace, &QAbstractButton::clicked, this, &OnboardingFlow::useOptionSpace);
    buttons->addWidget(changeButton(false));
    buttons->addWidget(solo);
    buttons->addWidget(optionSpace);
    buttons->addStretch(1);
    inner->addWidget(buttonRow);
    box->addWidget(card(cardContent));
    box->addWidget(text(QStringLiteral("Right Ctrl defaults to tap-to-toggle / hold-to-talk. Change activation anytime in General."),
        InkFont::mono11()));
    box->addWidget(noteBanner());
    return content;
}

QWidget* OnboardingFlow::clipboardStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("Copies from other apps land here automatically. Session transcripts and screenshots "
                                       "are tagged. Accessibility for paste already covers this — nothing new to grant."),
        InkFont::mono13()));
    // The two functions below capture this pointer rather than the flow. The settings object is
    // held by the flow as a reference, so it has to outlive the flow and its widgets.
    AppSettings* settings = &m_settings;
    // The binding carries the setting's getter, setter and change signal, so the toggle row needs
    // no update through onRefresh. A flipped toggle is written to the settings directly, with no
    // step that applies it later.
    Binding<bool> enabled(settings, std::function<bool()>([settings] { return settings->clipboardHistoryEnabled(); }),
        std::function<void(const bool&)>([settings](const bool& on) { settings->setClipboardHistoryEnabled(on); }),
        &AppSettings::clipboardHistoryEnabledChanged);
    auto* toggle = new InkToggleRow(QStringLiteral("Enable clipboard history"),
        QStringLiteral("On by default. Turn off anytime in General."), enabled);
    QBoxLayout* inner = nullptr;
    QWidget* chordArea = stack(Qt::Vertical, Ink::space12, tilePadding(), &inner);
    inner->addWidget(chordRow(true));
    QBoxLayout* buttons = nullptr;
    QWidget* buttonRow = stack(Qt::Horizontal, Ink::space8, {}, &buttons);
    auto* reset = new InkSecondaryButton(QStringLiteral("Use ⇧⌘C"));
    reset->setAccessibleName(QStringLiteral("Use ⇧⌘C"));
    connect(reset, &QAbstractButton::clicked, this, &OnboardingFlow::useDefaultClipboardChord);
    buttons->addWidget(changeButton(true));
    buttons->addWidget(reset);
    buttons->addStretch(1);
    inner->addWidget(buttonRow);
    // Two rows, so one divider between them. The chord area stays in the card whether the history
    // is on or off.
    box->addWidget(rowsCard({ toggle, chordArea }));
    box->addWidget(noteBanner());
    return content;
}

QWidget* OnboardingFlow::appearanceStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("Dark mode uses soft graphite (never midnight black) with a light bevel offset."),
        InkFont::mono13()));
    // The Appearance page's own control.
    AppSettings* settings = &m_settings;
    QBoxLayout* padded = nullptr;
    QWidget* segmentBox = stack(Qt::Vertical, 0, rowPadding(), &padded);
    // Bound to the setting in the same way as the clipboard toggle: it reads, writes and follows
    // AppSettings through the binding, and the page registers no update for it.
    padded->addWidget(new InkAppearanceSegment(Binding<AppAppearance>(
        settings, [settings] { return settings->appearance(); },
        [settings](const AppAppearance& value) { settings->setAppearance(value); }, &AppSettings::appearanceChanged)));
    box->addWidget(card(segmentBox));
    return content;
}

QWidget* OnboardingFlow::languageStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("English gets Whisper small.en. Every other language gets Whisper large-v3 turbo."),
        InkFont::mono13()));

    QList<QWidget*> rows;
    for (const TranscriptionLanguage::Choice& choice : TranscriptionLanguage::choices()) {
        QBoxLayout* line = nullptr;
        QWidget* row = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        InkText* flag = text(choice.flag, emojiFont(18), Ink::ink, false);
        // A fixed width for the flag starts the names at the same place in every row, however wide
        // the glyph is.
        flag->setFixedWidth(28);
        flag->setAlignment(Qt::AlignCenter);
        line->addWidget(flag, 0, Qt::AlignVCenter);
        QBoxLayout* labels = nullptr;
        QWidget* labelStack = stack(Qt::Vertical, Ink::labelSpacing, {}, &labels);
        labels->addWidget(text(choice.name, InkFont::rowTitle(), Ink::ink, false));
        // The code "auto" is shown as "auto-detect"; another code, such as "en", is shown as it
        // stands. Only the label differs: the button's object name and the selection use the code
        // itself.
        labels->addWidget(text(choice.code == QStringLiteral("auto") ? QStringLiteral("auto-detect") : choice.code,
            chromeFont(10), Ink::inkSecondary, false));
        line->addWidget(labelStack, 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addSpacing(int(Ink::space8));
        auto* mark = new InkCheck(true);
        line->addWidget(mark, 0, Qt::AlignVCenter);
        // The button wraps the whole row, so a click anywhere in it picks the language, and the
        // check mark is there only to show the choice.
        auto* button = new RowButton(row);
        button->setObjectName(QStringLiteral("language-") + choice.code);
        button->setAccessibleName(choice.name);
        // Copied because the click handler and the update run long after the loop, when the
        // reference to the choice may no longer be good.
        const QString code = choice.code;
        connect(button, &QAbstractButton::clicked, this, [this, code] { selectLanguage(code); });
        rows << button;
        // The mark compares the stored language with this row's code instead of being switched by
        // the click. So at most the rows with that code are marked, and none is when the stored
        // code isn't in the list.
        onRefresh([this, mark, code] { mark->setVisible(m_settings.transcriptionLanguage() == code); });
    }
    box->addWidget(rowsCard(rows, Ink::rowPaddingH));

    // The recommendation for the stored language: no control in it, so a new language rebuilds it.
    QBoxLayout* slot = nullptr;
    QWidget* recommendationSlot = stack(Qt::Vertical, 0, {}, &slot);
    box->addWidget(recommendationSlot);
    // The last language shown lives behind a shared pointer, since the closure is const and may be
    // copied; every copy then sees the same value. It starts out empty, which equals no language,
    // so the first run always builds the card.
    onRefresh([this, slot, shown = std::make_shared<std::optional<QString>>()] {
        const QString stored = m_settings.transcriptionLanguage();
        if (*shown == stored)
            return;
        *shown = stored;
        // takeAt gives the item to the caller but does not delete the widget in it, so both are
        // deleted here. Deleting the widget at once is possible because the card has no control
        // whose click could still be running.
        while (QLayoutItem* item = slot->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        QWidget* recommendation = recommendationCard(stored);
        slot->addWidget(recommendation);
        // A widget that joins a parent already on screen is hidden at first, so the card is shown
        // right away.
        recommendation->show();
    });
    return content;
}

// Builds the card for one language and registers no update of its own. It is called from inside an
// update, where registering another would add one more with each change of language.
QWidget* OnboardingFlow::recommendationCard(const QString& stored)
{
    const QString recommended = TranscriptionLanguage::recommendedModel(stored, isAppleSilicon);
    const SpeechModelChoice* found = SpeechModelChoice::find(recommended);
    // The recommended name may match no entry in the list. The card then describes the default
    // choice, so title, size and figures below always have an entry to read from.
    const SpeechModelChoice& entry = found ? *found : SpeechModelChoice::defaultChoice();
    QBoxLayout* inner = nullptr;
    QWidget* recommendation = stack(Qt::Vertical, Ink::space12, tilePadding(), &inner);
    recommendation->setObjectName(QStringLiteral("recommendation"));
    QBoxLayout* tags = nullptr;
    QWidget* tagRow = stack(Qt::Horizontal, Ink::space8, {}, &tags);
    tags->addWidget(text(QStringLiteral("recommended"), chromeFont(10), Ink::inkSecondary, false));
    // Both conditions have to hold. With "auto" stored, the tag is absent even if the recommended
    // model is the default one.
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
    // Languages beyond the flags are given as a count: 3 shows "+3", and 0 shows nothing rather
    // than "+0".
    if (entry.languageOverflowCount >= 1)
        figures->addWidget(text(QStringLiteral("+") + QString::number(entry.languageOverflowCount), chromeFont(10),
            Ink::inkSecondary, false), 0, Qt::AlignVCenter);
    figures->addWidget(text(QStringLiteral("· ") + QString::number(entry.megabytes) + QStringLiteral(" MB"), chromeFont(10),
        Ink::inkSecondary, false), 0, Qt::AlignVCenter);
    // The error rate is optional. An entry without one gets no figure, instead of a 0.00 that
    // would read as a perfect score. A rate of 5.128 shows as "WER 5.13".
    if (entry.openASRAvgWER)
        figures->addWidget(text(QString::asprintf("· WER %.2f", *entry.openASRAvgWER), chromeFont(10), Ink::inkSecondary,
            false), 0, Qt::AlignVCenter);
    figures->addStretch(1);
    inner->addWidget(figureRow);
    inner->addWidget(text(QStringLiteral("Continue downloads this on the next step, or pick another model there."),
        InkFont::mono11()));
    return card(recommendation);
}

QWidget* OnboardingFlow::modelStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    box->addWidget(text(QStringLiteral("The first download can take a minute on a slow network. Keep this window open. Same "
                                       "stats list as Models."),
        InkFont::mono13()));
    // The picker works on the flow's own transfer, the one that the progress bar and the messages
    // below read, so a download started in the picker shows up in them.
    auto* picker = new SpeechModelPicker(m_settings, *m_transfer);
    box->addWidget(picker);

    QBoxLayout* progress = nullptr;
    QWidget* progressStack = stack(Qt::Vertical, Ink::space8, {}, &progress);
    progressStack->setObjectName(QStringLiteral("downloadStatus"));
    auto* bar = new InkProgressBar(0, 40);
    progress->addWidget(bar);
    InkText* percent = text(QString(), InkFont::mono11());
    progress->addWidget(percent);
    box->addWidget(progressStack);

    QBoxLayout* line = nullptr;
    QWidget* onDiskRow = stack(Qt::Horizontal, Ink::space8, {}, &line);
    line->addWidget(new InkCheck(true), 0, Qt::AlignVCenter);
    line->addWidget(text(QStringLiteral("Selected model is on this computer. Continue when you are ready."), InkFont::button(),
        Ink::ink));
    box->addWidget(onDiskRow);

    InkText* pressDownload = text(QStringLiteral("Press Download to fetch the selected model, then Continue."), InkFont::mono11());
    box->addWidget(pressDownload);

    // Exactly one of the three parts shows after each run: the progress, the line saying the model
    // is on disk, or the request to press Download.
    onRefresh([this, progressStack, bar, percent, onDiskRow, pressDownload] {
        const auto fraction = m_transfer->fraction();
        // A download counts only when there is both a variant being worked on and a fraction to
        // show. This also guards the dereference of the fraction below.
        const bool downloading = m_transfer->workingVariant() && fraction;
        // A running download comes first. Even if the selected model is already on disk, the
        // progress shows for as long as another one is being fetched.
        const bool onDisk = !downloading && isSelectedModelOnDisk();
        if (downloading) {
            bar->setFraction(*fraction);
            // The fraction is rounded to the nearest percent: 0.426 shows 43%, and 0.996 already
            // shows 100% while the download is still running.
            percent->setText(QStringLiteral("Downloading ") + QString::number(qint64(std::round(*fraction * 100)))
                + QStringLiteral("%. Keep this window open."));
        }
        progressStack->setVisible(downloading);
        onDiskRow->setVisible(onDisk);
        pressDownload->setVisible(!downloading && !onDisk);
    });
    // A failure is told under the seven rows, below the fold: it is brought into view when it
    // comes, as the Models page does with its own.
    onRefresh([this, picker, told = std::make_shared<std::optional<QString>>(m_transfer->message())] {
        const std::optional<QString> message = m_transfer->message();
        if (message == *told)
            return;
        *told = message;
        if (message && picker->banner())
            revealInScrollArea(picker->banner());
    });
    return content;
}

QWidget* OnboardingFlow::practiceStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space12, {}, &box);
    QList<QWidget*> rows;
    QList<InkText*> lines;
    for (int i = 0; i < 3; ++i) {
        QBoxLayout* line = nullptr;
        QWidget* row = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        InkText* number = text(QString::number(i + 1), InkFont::label(), Ink::ink, false);
        number->setFixedWidth(16);
        line->addWidget(number, 0, Qt::AlignTop);
        InkText* words = text(QString(), InkFont::mono13());
        line->addWidget(words, 1);
        rows << row;
        lines << words;
    }
    // The first line never changes. The other two name keys from the settings, so they are filled
    // in by the update.
    lines[0]->setText(QStringLiteral("Talk for a few seconds, or stay quiet — both paths are fine."));
    onRefresh([this, lines] {
        const QString screenshotName = modifierName(m_settings.screenshotKey());
        lines[1]->setText(QStringLiteral("Hold ") + screenshotName + QStringLiteral(" and drag a rectangle when you want a tile."));
        lines[2]->setText(SessionKeys::drawHint(m_settings.screenshotKey(), m_settings.annotateKey()));
    });
    box->addWidget(rowsCard(rows));
    box->addWidget(text(QStringLiteral("tolvane stops after about five seconds and shows what happened."), InkFont::mono13()));

    InkText* warning = text(QString(), InkFont::mono11());
    box->addWidget(warning);
    onRefresh([this, warning] {
        const Permissions::Status& status = m_permissions->status();
        std::optional<QString> said;
        // Only one problem is told at a time, and permissions come first. With both the
        // permissions and the model missing, the warning speaks of the permissions, and of the
        // model once those are on. With neither missing, the label is hidden.
        if (!(status.accessibility && status.microphone && status.screen))
            said = QStringLiteral("Permissions are still off. Go Back and turn them on, then Reopen if needed.");
        else if (!isSelectedModelOnDisk())
            said = QStringLiteral("The speech model is not on disk yet. Go Back and download it.");
        warning->setText(said.value_or(QString()));
        warning->setVisible(said.has_value());
    });

    QBoxLayout* buttons = nullptr;
    QWidget* buttonRow = stack(Qt::Horizontal, Ink::space8, {}, &buttons);
    auto* tryButton = new InkPrimaryButton(OnboardingPractice::startTitle(), true, false, RetroLift::none);
    tryButton->setObjectName(QStringLiteral("practiceButton"));
    // One width whatever it says: a click aimed at Cancel never lands on it.
    tryButton->setWidthFor(OnboardingPractice::titles());
    connect(tryButton, &QAbstractButton::clicked, this, &OnboardingFlow::startPractice);
    buttons->addWidget(tryButton);
    auto* cancel = new InkSecondaryButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("practiceCancel"));
    connect(cancel, &QAbstractButton::clicked, this, &OnboardingFlow::stopPractice);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    box->addWidget(buttonRow);

    InkText* result = text(QString(), InkFont::mono11());
    result->setObjectName(QStringLiteral("practiceResult"));
    box->addWidget(result);
    // Running and able to start are asked separately. With a permission missing and no practice
    // running, the button has its start title but is disabled, and Cancel is hidden.
    onRefresh([this, tryButton, cancel, result] {
        const bool running = m_practice->isRunning();
        const bool canStart = canStartPractice();
        tryButton->setText(running ? OnboardingPractice::runningTitle(m_session.phase()) : OnboardingPractice::startTitle());
        // The look and the real enabled state are set by separate calls, so both are given the
        // same answer; otherwise the button could look pressable and ignore clicks.
        tryButton->setLooksEnabled(canStart);
        tryButton->setEnabled(canStart);
        tryButton->updateGeometry();
        cancel->setVisible(running);
        std::optional<QString> said = m_practice->outcome();
        // An outcome takes precedence over the session's status line, which is used only during a
        // run. An empty status line is passed over, so the label stays hidden instead of leaving a
        // blank line.
        if (!said && running) {
            const auto status = m_session.statusLine();
            if (status && !status->isEmpty())
                said = *status;
        }
        result->setText(said.value_or(QString()));
        result->setVisible(said.has_value());
    });
    box->addWidget(text(QStringLiteral("You can skip this and try later from Home or the tray icon."), InkFont::mono11()));
    return content;
}

QWidget* OnboardingFlow::readyStep()
{
    QBoxLayout* box = nullptr;
    QWidget* content = stack(Qt::Vertical, Ink::space24, {}, &box);
    // The keycaps are no control: a changed chord puts new ones in their place.
    auto readyRow = [this](const QString& title, std::function<HotkeyChord()> chord) {
        QBoxLayout* line = nullptr;
        QWidget* row = stack(Qt::Horizontal, Ink::space12, rowPadding(), &line);
        line->addWidget(text(title, InkFont::rowTitle(), Ink::ink, false), 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addSpacing(int(Ink::space8));
        QBoxLayout* slot = nullptr;
        QWidget* keycapSlot = stack(Qt::Horizontal, 0, {}, &slot);
        line->addWidget(keycapSlot, 0, Qt::AlignVCenter);
        onRefresh([slot, chord = std::move(chord), shown = std::make_shared<QStringList>()] {
            const QStringList keys = chord().keycaps();
            // The list of shown keys starts out empty, so a chord without keycaps would look
            // unchanged on the first run. Checking that the slot is filled makes sure one row of
            // keycaps is built even then.
            if (keys == *shown && slot->count() > 0)
                return;
            *shown = keys;
            // The old keycaps have to go before the new ones are added, or both would stand side
            // by side in the slot.
            while (QLayoutItem* item = slot->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            auto* caps = new InkKeycapRow(keys);
            slot->addWidget(caps);
            caps->show();
        });
        return row;
    };
    box->addWidget(rowsCard({ readyRow(QStringLiteral("Start or stop a session"), [this] { return m_settings.chord(); }),
        readyRow(QStringLiteral("Open clipboard history"), [this] { return m_settings.clipboardChord(); }) }));
    InkText* summary = text(QString(), InkFont::mono13());
    box->addWidget(summary);
    // The sentence is put together again at each refresh from the same two settings as the keycaps
    // above, so the words and the keys name the same chords.
    onRefresh([this, summary] {
        summary->setText(m_settings.chord().displayString() + QStringLiteral(" starts and stops a session. ")
            + m_settings.clipboardChord().displayString()
            + QStringLiteral(" opens clipboard history. While tolvane is saving or transcribing, the tray icon's tool tip says so."));
    });
    return content;
}

} // namespace tolvane
