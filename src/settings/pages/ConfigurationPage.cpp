/*
 * Builds the General settings page once, in the constructor, and afterwards changes what it shows
 * through refresh() and the bindings of its toggles and pickers. User input goes to a
 * ConfigurationModel, or for some toggles straight to AppSettings; the signals that come back
 * rerun refresh() or update the bound control. Key capture takes the same round trip: a click on a
 * recorder sets the capture target in the model, refresh() turns the listener on from that target,
 * and the listener hands its keys back to the model. Widgets whose state depends on something else
 * are kept as members, so they must exist before the first refresh(). The lookup methods at the
 * end find controls by their displayed text.
 */
#include "settings/pages/ConfigurationPage.h"

#include "app/AppSettings.h"
#include "app/UpdateController.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkMenuPicker.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/SettingsHighlight.h"
#include "documents/SessionsFolder.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/InkShortcutRecorder.h"
#include "settings/pages/ShortcutCapture.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tolvane {

namespace {

// A column of rows, spacing 0, in a card.
struct CardColumn {
    // The declaration order matters: `column` is built on `content`, so `content` has to be
    // initialised first.
    QWidget* content = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(content);
    CardColumn()
    {
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    void add(QWidget* widget) { column->addWidget(widget); }
    void divider() { column->addWidget(new InkDivider(0)); }
    // Wraps the same `content` in a new card at each call, so it is meant to be called once per
    // column, after the rows have been added.
    InkCard* card() { return new InkCard(content); }
};

// A wrapped line of mono text padded 16 at the sides and `bottom` below.
QWidget* paddedText(InkText* text, int bottom)
{
    // The box becomes the text's parent. refresh() relies on that for the message and the login
    // note: it hides parentWidget(), so the padding disappears together with the text.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(int(Ink::rowPaddingH), 0, int(Ink::rowPaddingH), bottom);
    layout->addWidget(text);
    return box;
}

// Buttons at the trailing end, padded 16 at the sides and 12 below.
QWidget* trailingButtons(const QList<QWidget*>& buttons)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(int(Ink::rowPaddingH), 0, int(Ink::rowPaddingH), int(Ink::rowPaddingV));
    // The stretch comes before the buttons and takes up the spare width, which pushes them to the
    // trailing edge.
    row->addStretch(1);
    for (QWidget* button : buttons)
        row->addWidget(button, 0, Qt::AlignVCenter);
    return box;
}

// Stores the behaviors as ints in the variants. The Activation picker's setter casts the int back
// to HotkeyBehavior, so values and cast have to stay in step.
QList<InkMenuPicker::Option> behaviorOptions()
{
    QList<InkMenuPicker::Option> options;
    for (HotkeyBehavior behavior : { HotkeyBehavior::holdAndDoubleTap, HotkeyBehavior::holdOnly, HotkeyBehavior::toggleOnly })
        options.append({ QVariant(int(behavior)), ConfigurationModel::behaviorLabel(behavior) });
    return options;
}

// The annotate picker's "Off" value.
constexpr int noModifier = -1;

// Gives an absent modifier a value of its own, so "Off" can be an option like the others. This
// relies on no SessionModifier having the value -1.
QVariant modifierValue(std::optional<SessionModifier> modifier) { return QVariant(modifier ? int(*modifier) : noModifier); }

} // namespace

// Creates the model, then the cards from top to bottom, then the key capture, then the signal
// connections. `settings` is held by reference and by pointer in the bindings, so it must outlive
// the page. Without an updater in `services` the shared one is used.
ConfigurationPage::ConfigurationPage(AppSettings& settings, Services services, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_updates(services.updates ? services.updates : &UpdateController::shared())
{
    setObjectName(QStringLiteral("configurationPage"));
    // The dialog is installed only when the caller gave no chooser of its own. This has to happen
    // before services.model is moved into the model below.
    if (!services.model.chooseFolder) {
        services.model.chooseFolder = [this]() -> std::optional<QString> {
            // window() is asked when the dialog opens, not when the page is built, because the
            // page may be put into its window later.
            QFileDialog dialog(window(), QStringLiteral("Sessions and their transcripts will be saved in this folder."));
            dialog.setDirectory(SessionsFolder::root());
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
            // A cancelled dialog and an accepted one without a selection both come back as
            // nullopt, so constFirst() is not reached on an empty list.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return std::nullopt;
            return dialog.selectedFiles().constFirst();
        };
    }
    // Moves out just the model's part of `services`; hotKeys is still intact and is moved into the
    // capture further down.
    m_model = new ConfigurationModel(settings, std::move(services.model), this);
    // Plain local pointers for the lambdas below, which can then capture the model or the settings
    // without capturing the page.
    ConfigurationModel* model = m_model;
    AppSettings* store = &settings;

    // --- Keyboard shortcuts
    CardColumn keys;
    // Built without keys; refresh() fills in the keycaps and the listening state, here and for the
    // cancel recorder.
    m_toggleRecorder = new InkShortcutRecorder({}, false, QStringLiteral("None"));
    // The click changes the model alone. The recorder shows that it is listening once refresh()
    // finds its target in model.capture().
    connect(m_toggleRecorder, &QAbstractButton::clicked, this, [model] { model->beginCapture(CaptureTarget::toggle); });
    m_startStop = new InkSettingRow(QStringLiteral("Start and stop"), QString(), m_toggleRecorder);
    keys.add(m_startStop);
    keys.divider();
    m_cancelRecorder = new InkShortcutRecorder({}, false, QStringLiteral("None"));
    connect(m_cancelRecorder, &QAbstractButton::clicked, this, [model] { model->beginCapture(CaptureTarget::cancel); });
    m_cancel = new InkSettingRow(QStringLiteral("Cancel recording"), QString(), m_cancelRecorder);
    keys.add(m_cancel);
    keys.divider();
    // The picker shows the style that runs: a chord that cannot hold runs toggle-only.
    auto* activation = new InkMenuPicker(QStringLiteral("Activation"),
        Binding<QVariant>(
            model, [store] { return QVariant(int(store->effectiveHotkeyBehavior())); },
            [model](const QVariant& value) { model->chooseActivation(HotkeyBehavior(value.toInt())); },
            &ConfigurationModel::changed),
        behaviorOptions());
    // Kept as a member because its detail text comes from the model and is set in refresh(). The
    // empty string here is a placeholder until then.
    m_activation = new InkSettingRow(QStringLiteral("Activation"), QString(), activation);
    keys.add(m_activation);
    keys.divider();
    // There is no "Off" in this list, and the setter below casts the value straight to
    // SessionModifier. Adding noModifier here would need the check that the annotate picker makes.
    QList<InkMenuPicker::Option> screenshotOptions;
    for (SessionModifier modifier : { SessionModifier::shift, SessionModifier::control, SessionModifier::option })
        screenshotOptions.append({ modifierValue(modifier), ConfigurationModel::modifierLabel(modifier) });
    // Reads from the settings but writes through the model and listens to the model's `changed`. A
    // new key therefore shows up here when that signal follows the write.
    auto* screenshot = new InkMenuPicker(QStringLiteral("Screenshot key"),
        Binding<QVariant>(
            model, [store] { return modifierValue(store->screenshotKey()); },
            [model](const QVariant& value) { model->chooseScreenshotKey(SessionModifier(value.toInt())); },
            &ConfigurationModel::changed),
        screenshotOptions);
    keys.add(new InkSettingRow(QStringLiteral("Screenshot key"),
        QStringLiteral("Hold it alone for the crosshair. Drag to grab, release to cancel."), screenshot));
    keys.divider();
    // "Off" is made from nullopt by the same modifierValue() that the getter uses, so an unset
    // annotate key matches this last option.
    const QList<InkMenuPicker::Option> annotateOptions {
        { modifierValue(SessionModifier::control), ConfigurationModel::modifierLabel(SessionModifier::control) },
        { modifierValue(SessionModifier::option), ConfigurationModel::modifierLabel(SessionModifier::option) },
        { modifierValue(std::nullopt), QStringLiteral("Off") },
    };
    auto* annotate = new InkMenuPicker(QStringLiteral("Annotate key"),
        Binding<QVariant>(
            model, [store] { return modifierValue(store->annotateKey()); },
            [model](const QVariant& value) {
                // The sentinel is tested before the cast. Picking "Off" delivers -1, which equals
                // noModifier and becomes nullopt; another value is cast to its SessionModifier.
                const int raw = value.toInt();
                model->chooseAnnotateKey(raw == noModifier ? std::nullopt : std::optional(SessionModifier(raw)));
            },
            &ConfigurationModel::changed),
        annotateOptions);
    keys.add(new InkSettingRow(QStringLiteral("Annotate key"),
        QStringLiteral("Hold it alone to draw with the default tool. Off leaves drawing on the bar."), annotate));
    // Starts out empty. refresh() gives it the model's message and hides its box while there is
    // none, so the card has no blank strip.
    m_message = new InkText(QString(), InkFont::mono11(), Ink::danger, true);
    auto* messageBox = paddedText(m_message, int(Ink::space8));
    keys.add(messageBox);
    keys.add(paddedText(new InkText(QStringLiteral("Click the keycaps, press a new combo (modifier, function key, or use "
                                                   "Right Ctrl below). Session keys stay free. ⌘Space / ⌥⌘Space stay "
                                                   "with the system. Escape while capturing Cancel clears it."),
                            InkFont::mono11(), Ink::inkSecondary, true),
        int(Ink::rowPaddingV)));
    auto* useSolo = new InkSecondaryButton(QStringLiteral("Use Right Ctrl"));
    connect(useSolo, &QAbstractButton::clicked, this, [model] { model->useSoloKey(); });
    auto* useOptionSpace = new InkSecondaryButton(QStringLiteral("Use ⌥Space"));
    connect(useOptionSpace, &QAbstractButton::clicked, this, [model] { model->useOptionSpace(); });
    QWidget* soloButtons = trailingButtons({ useSolo, useOptionSpace });
    // These buttons have no titled row of their own, so the block is marked with a name given
    // here.
    SettingsRowHighlight::markBlock(soloButtons, QStringLiteral("Right Ctrl key"));
    keys.add(soloButtons);

    // --- Clipboard history
    auto* arrow = new InkText(QStringLiteral("→"), chromeFont(12), Ink::inkSecondary);
    CardColumn clipboard;
    clipboard.add(new InkSettingRow(QStringLiteral("Clipboard tab"),
        QStringLiteral("Enable, shortcut, storage, appearance, pins, ignore, and advanced."), arrow));

    // --- Application
    CardColumn app;
    // This toggle reads and writes AppSettings directly and follows its own change signal, so
    // neither the model nor refresh() takes part in it.
    app.add(new InkToggleRow(QStringLiteral("Launch at login"), QStringLiteral("Opens tolvane when you sign in."),
        Binding<bool>(
            store, [store] { return store->launchAtLogin(); }, [store](const bool& on) { store->setLaunchAtLogin(on); },
            &AppSettings::launchAtLoginChanged)));
    // Holds the login item's note from the settings. It has its own signal, loginItemNoteChanged,
    // which is connected to refresh() at the end of the constructor.
    m_loginNote = new InkText(QString(), InkFont::mono11(), Ink::danger, true);
    auto* loginNoteBox = paddedText(m_loginNote, int(Ink::space8));
    app.add(loginNoteBox);
    app.divider();
    // Kept as a member because refresh() enables it according to canCheckForUpdates(), which can
    // change while the page is open.
    m_checkUpdates = new InkSecondaryButton(QStringLiteral("Check for Updates…"));
    connect(m_checkUpdates, &QAbstractButton::clicked, this, [this] { m_updates->checkForUpdates(); });
    m_updatesRow = new InkSettingRow(QStringLiteral("Updates"), QString(), m_checkUpdates);
    app.add(m_updatesRow);
    app.divider();
    app.add(new InkToggleRow(QStringLiteral("Keep this window above others"),
        QStringLiteral("The settings window stays in front while you work."),
        Binding<bool>(
            store, [store] { return store->keepWindowOnTop(); }, [store](const bool& on) { store->setKeepWindowOnTop(on); },
            &AppSettings::keepWindowOnTopChanged)));
    app.divider();
    app.add(new InkToggleRow(QStringLiteral("Show in the Dock"),
        QStringLiteral("Turn this off to keep tolvane in the tray icon only."),
        Binding<bool>(
            store, [store] { return store->showInDock(); }, [store](const bool& on) { store->setShowInDock(on); },
            &AppSettings::showInDockChanged)));
    app.divider();
    // Reads the setting directly but writes through the model, unlike the toggles above it in this
    // card. Keep the two paths apart when adding a row.
    app.add(new InkToggleRow(QStringLiteral("Write errors to a log"),
        QStringLiteral("Records start failures and transcription errors."),
        Binding<bool>(
            store, [store] { return store->errorLogging(); }, [model](const bool& on) { model->setErrorLogging(on); },
            &AppSettings::errorLoggingChanged)));
    auto* showLog = new InkSecondaryButton(QStringLiteral("Show log"));
    connect(showLog, &QAbstractButton::clicked, this, [model] { model->showErrorLog(); });
    auto* exportButton = new InkSecondaryButton(QStringLiteral("Export diagnostics…"));
    exportButton->setToolTip(QStringLiteral("Zips local logs, crash reports and system info. Nothing is uploaded."));
    connect(exportButton, &QAbstractButton::clicked, this, [model] { model->exportDiagnostics(); });
    app.add(trailingButtons({ showLog, exportButton }));

    // --- Advanced
    CardColumn advanced;
    const QList<InkMenuPicker::Option> silenceOptions { { 0.0, QStringLiteral("Off") }, { 0.75, QStringLiteral("0.75 s") },
        { 1.25, QStringLiteral("1.25 s") }, { 2.0, QStringLiteral("2 s") }, { 3.0, QStringLiteral("3 s") } };
    advanced.add(new InkSettingRow(QStringLiteral("Stop after silence"),
        QStringLiteral("Ends a spoken session once the microphone stays quiet."),
        new InkMenuPicker(QStringLiteral("Stop after silence"),
            Binding<QVariant>(
                store, [store] { return QVariant(store->silenceStopSeconds()); },
                [model](const QVariant& value) { model->setSilenceStopSeconds(value.toDouble()); },
                &AppSettings::silenceStopSecondsChanged),
            silenceOptions)));
    advanced.divider();
    // The same scheme in minutes: "10 min" passes 10.0 to setMaxSessionMinutes() and "Off" passes
    // 0.0.
    const QList<InkMenuPicker::Option> maximumOptions { { 0.0, QStringLiteral("Off") }, { 2.0, QStringLiteral("2 min") },
        { 5.0, QStringLiteral("5 min") }, { 10.0, QStringLiteral("10 min") }, { 30.0, QStringLiteral("30 min") } };
    advanced.add(new InkSettingRow(QStringLiteral("Maximum session"),
        QStringLiteral("Stops a long recording even if you are still talking."),
        new InkMenuPicker(QStringLiteral("Maximum session"),
            Binding<QVariant>(
                store, [store] { return QVariant(store->maxSessionMinutes()); },
                [model](const QVariant& value) { model->setMaxSessionMinutes(value.toDouble()); },
                &AppSettings::maxSessionMinutesChanged),
            maximumOptions)));
    advanced.divider();
    advanced.add(new InkToggleRow(QStringLiteral("Normalize quiet speech"),
        QStringLiteral("Raises a quiet take before transcription. Silence is left alone."),
        Binding<bool>(
            store, [store] { return store->normalizeSpeech(); }, [model](const bool& on) { model->setNormalizeSpeech(on); },
            &AppSettings::normalizeSpeechChanged)));
    advanced.divider();

    // Put together by hand instead of as an InkSettingRow, because it stacks a title, a path, a
    // note and three buttons. It therefore sets its own padding, and row() does not find it by its
    // title.
    auto* folder = new QWidget;
    SettingsRowHighlight::markBlock(folder, QStringLiteral("Sessions folder"));
    auto* folderColumn = new QVBoxLayout(folder);
    folderColumn->setContentsMargins(int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH),
        int(Ink::rowPaddingV));
    folderColumn->setSpacing(int(Ink::space8));
    folderColumn->addWidget(new InkText(QStringLiteral("Sessions folder"), InkFont::rowTitle(), Ink::ink));
    m_folderPath = new InkText(QString(), InkFont::mono11(), Ink::inkSecondary, true);
    folderColumn->addWidget(m_folderPath);
    // Sits directly in the column without a padded box. refresh() hides the text itself, and the
    // box layout then drops its spacing too.
    m_folderNote = new InkText(QString(), InkFont::mono11(), Ink::danger, true);
    folderColumn->addWidget(m_folderNote);
    auto* folderButtons = new QHBoxLayout;
    folderButtons->setSpacing(int(Ink::space8));
    auto* change = new InkSecondaryButton(QStringLiteral("Change"));
    connect(change, &QAbstractButton::clicked, this, [model] { model->chooseSessionsFolder(); });
    // Kept as a member so that refresh() can disable it while no custom folder is set.
    m_useDocuments = new InkSecondaryButton(QStringLiteral("Use Documents"));
    connect(m_useDocuments, &QAbstractButton::clicked, this, [model] { model->useDocumentsFolder(); });
    auto* show = new InkSecondaryButton(QStringLiteral("Show"));
    connect(show, &QAbstractButton::clicked, this, [model] { model->showSessionsFolder(); });
    folderButtons->addWidget(change);
    folderButtons->addWidget(m_useDocuments);
    folderButtons->addWidget(show);
    folderButtons->addStretch(1);
    folderColumn->addLayout(folderButtons);
    advanced.add(folder);
    advanced.divider();
    advanced.add(new InkToggleRow(QStringLiteral("Paste when the session ends"),
        QStringLiteral("On by default. Pastes into the front app, the way a dictation stop does. It waits while this "
                       "window is focused."),
        Binding<bool>(
            store, [store] { return store->pasteOnStop(); }, [model](const bool& on) { model->setPasteOnStop(on); },
            &AppSettings::pasteOnStopChanged)));
    advanced.divider();
    // Kept as a member because it depends on another setting: refresh() disables it while pasting
    // at the end of a session is off. Its own value is left as it was.
    m_returnOnShift = new InkToggleRow(QStringLiteral("Press Return when Shift is held"),
        QStringLiteral("After an automatic paste, holding Shift as the session ends sends the message."),
        Binding<bool>(
            store, [store] { return store->returnOnShift(); }, [model](const bool& on) { model->setReturnOnShift(on); },
            &AppSettings::returnOnShiftChanged));
    advanced.add(m_returnOnShift);
    advanced.divider();
    advanced.add(new InkToggleRow(QStringLiteral("Capitalize the pasted transcript"),
        QStringLiteral("The first letter is capitalized. A leading tile number stays put."),
        Binding<bool>(
            store, [store] { return store->capitalizeTranscript(); },
            [model](const bool& on) { model->setCapitalizeTranscript(on); }, &AppSettings::capitalizeTranscriptChanged)));
    advanced.add(paddedText(
        new InkText(QStringLiteral("Speech models are on the Models page."), InkFont::mono11(), Ink::inkSecondary, true),
        int(Ink::rowPaddingV)));

    // --- Footer
    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(int(Ink::space8));
    auto* github = new InkSecondaryButton(QStringLiteral("View on GitHub"));
    // Decided once, while the page is built. refresh() does not touch this button, so a later
    // change of canOpenReleasePage() would not show.
    github->setEnabled(m_model->canOpenReleasePage());
    connect(github, &QAbstractButton::clicked, this, [model] { model->openReleasePage(); });
    auto* welcome = new InkSecondaryButton(QStringLiteral("Show welcome"));
    connect(welcome, &QAbstractButton::clicked, this, [model] { model->showWelcome(); });
    footerRow->addWidget(github);
    footerRow->addWidget(welcome);
    footerRow->addStretch(1);

    // The cards are wrapped only now, when their columns are complete. The order of the calls
    // below is the order of the sections on the page.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::sectionSpacing));
    column->addWidget(new SettingsSection(QStringLiteral("Keyboard shortcuts"), std::nullopt, keys.card()));
    column->addWidget(new SettingsSection(QStringLiteral("Clipboard history"),
        QStringLiteral("Full controls live on the Clipboard tab."), clipboard.card()));
    column->addWidget(new SettingsSection(QStringLiteral("Application"), std::nullopt, app.card()));
    column->addWidget(new SettingsSection(QStringLiteral("Advanced"), std::nullopt, advanced.card()));
    // The footer passes its plain widget and no title, so the two buttons stand outside a card.
    column->addWidget(new SettingsSection(std::nullopt, ConfigurationModel::footerText(), footer));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPageStack(QStringLiteral("General"),
        QStringLiteral("Shortcuts, launch behavior, and paste rules. Theme and island live on Appearance."), content));

    // Behind the page: listens while a recorder is active.
    m_capture = new ShortcutCapture(this, std::move(services.hotKeys));
    // The capture holds no key state for the page: keys and the end of listening both go to the
    // model, and refresh() switches the capture on or off from the model's answer.
    m_capture->onKey = [model](const KeyEvent& event) { model->handleCapturedKey(event); };
    m_capture->onEnded = [model] { model->endCapture(); };

    // These four signals cover the state that refresh() reads. pasteOnStopChanged is needed
    // although that toggle has its own binding, because the Shift toggle below it is enabled from
    // the same setting.
    connect(m_model, &ConfigurationModel::changed, this, &ConfigurationPage::refresh);
    connect(&settings, &AppSettings::loginItemNoteChanged, this, &ConfigurationPage::refresh);
    connect(&settings, &AppSettings::pasteOnStopChanged, this, &ConfigurationPage::refresh);
    connect(m_updates, &UpdateController::canCheckForUpdatesChanged, this, &ConfigurationPage::refresh);
    // The first fill. Without it the details, paths and keycaps would stay blank until one of the
    // signals above fires.
    refresh();
}

// Rewrites the dependent widgets from the current state, without looking at which signal came in.
// It uses the members without null checks, so it must not run before the constructor has created
// them.
void ConfigurationPage::refresh()
{
    const ConfigurationModel& model = *m_model;
    // An empty optional compared with a target gives false. With no capture running, both
    // recorders therefore stop listening and the key capture is switched off.
    const auto& capture = model.capture();
    m_toggleRecorder->setKeys(m_settings.chord().keycaps());
    m_toggleRecorder->setListening(capture == CaptureTarget::toggle);
    // The cancel chord is optional, unlike the main one. Without it the recorder gets an empty
    // list of keys.
    m_cancelRecorder->setKeys(m_settings.cancelChord() ? m_settings.cancelChord()->keycaps() : QStringList());
    m_cancelRecorder->setListening(capture == CaptureTarget::cancel);
    m_startStop->setDetail(model.startStopDetail());
    m_cancel->setDetail(model.cancelDetail());
    m_activation->setDetail(model.activationDetail());
    // One capture serves both recorders: it is active while either target is set, and the model
    // knows which one the keys are for.
    m_capture->setActive(capture.has_value());

    m_message->setText(model.message().value_or(QString()));
    // Hides the padded box around the text, not just the text, since an empty label would leave
    // its bottom padding behind.
    m_message->parentWidget()->setVisible(model.message().has_value());
    m_loginNote->setText(m_settings.loginItemNote().value_or(QString()));
    m_loginNote->parentWidget()->setVisible(m_settings.loginItemNote().has_value());

    m_updatesRow->setDetail(ConfigurationModel::updatesDetail(m_updates->automaticallyChecksForUpdates()));
    m_checkUpdates->setEnabled(m_updates->canCheckForUpdates());

    m_folderPath->setText(model.folderPath());
    m_folderNote->setText(model.folderNote().value_or(QString()));
    m_folderNote->setVisible(model.folderNote().has_value());
    m_useDocuments->setEnabled(model.customFolder());
    m_returnOnShift->setEnabled(m_settings.pasteOnStop());
}

// Searches the page's descendants for an exact title and returns the first match, or null. The
// titles given in the constructor thus serve as keys: rewording one changes what callers must ask
// for.
InkSettingRow* ConfigurationPage::row(const QString& title) const
{
    for (InkSettingRow* row : findChildren<InkSettingRow*>())
        if (row->title() == title)
            return row;
    return nullptr;
}

InkToggleRow* ConfigurationPage::toggleRow(const QString& title) const
{
    for (InkToggleRow* row : findChildren<InkToggleRow*>())
        if (row->title() == title)
            return row;
    return nullptr;
}

// The pickers carry the same titles as their rows, so "Activation" finds the row through row() and
// its picker here.
InkMenuPicker* ConfigurationPage::picker(const QString& title) const
{
    for (InkMenuPicker* picker : findChildren<InkMenuPicker*>())
        if (picker->title() == title)
            return picker;
    return nullptr;
}

// Matches the complete button text, so "Show" finds the folder button and not "Show log", and
// "Check for Updates…" needs its ellipsis character.
InkSecondaryButton* ConfigurationPage::button(const QString& text) const
{
    for (InkSecondaryButton* button : findChildren<InkSecondaryButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace tolvane
