/*
 * Builds the clipboard settings page and keeps it in step with AppSettings and ClipboardPageModel.
 * The constructor assembles the cards section by section, connects the change signals, then runs
 * the reflect methods once to draw the starting state. Simple settings go through two-way bindings
 * on their controls, while clearing, pin edits, ignored apps and shortcut capture are handed to
 * the model, whose signals lead back to the reflect methods. The cards have to be built before
 * anything is reflected, because building them sets the widget pointers that the reflect methods
 * use without a null check.
 */
#include "settings/pages/ClipboardPage.h"

#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryRows.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkGlyphString.h"
#include "design/InkPaint.h"
#include "design/InkRows.h"
#include "design/InkSliders.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/RetroHover.h"
#include "design/SettingsHighlight.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/InkShortcutRecorder.h"
#include "settings/pages/ShortcutCapture.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tolvane {

namespace {

// Shared by sizeHint() and paintEvent() of the button, so the width that is measured is the width
// that is drawn.
constexpr qreal glyphLabelSize = 11;

// One line at the leading edge, cut with an ellipsis when the row is narrow.
class OneLineText final : public QWidget {
public:
    // The accessible name carries the full text, so a screen reader gets it even when the painted
    // line is cut.
    OneLineText(const QString& text, const QFont& font, QWidget* parent = nullptr)
        : QWidget(parent), m_text(text), m_font(font)
    {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QString text() const { return m_text; }
    // Asks for the text's own width up to 320, rounded up so that no fraction of a pixel forces an
    // ellipsis: 120.3 gives 121, while 500.2 gives 320. The size policy is Expanding, so a wide
    // row can still hand out more than that.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(m_font, this);
        return { int(std::ceil(std::min<qreal>(metrics.horizontalAdvance(m_text), 320))), int(std::ceil(metrics.height())) };
    }
    // A small fixed minimum lets a layout squeeze the line far below its hint. Without it a long
    // text would keep its row from narrowing, and the cutting in paintEvent() would not come into
    // play.
    QSize minimumSizeHint() const override { return { 24, sizeHint().height() }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Cut afresh at each paint against the current width, so a resize needs no stored state;
        // m_text itself stays whole for text() and the size hint.
        const QString shown = QFontMetricsF(m_font, this).elidedText(m_text, Qt::ElideRight, width());
        InkPaint::plainText(painter, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown, m_font,
            Ink::ink.current());
    }

private:
    QString m_text;
    QFont m_font;
};

// A line edit without its own frame, since callers wrap it in an InkFieldBackground. It is
// returned without a parent, so the caller has to place it in a widget tree that will own it.
QLineEdit* plainField(const QString& placeholder)
{
    auto* field = new QLineEdit;
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setFont(InkFont::value());
    return field;
}

// A column of rows, 0 apart, with a full-width rule between rows unless a row is marked to
// follow the one above without one.
struct CardRow {
    QWidget* widget;
    // Ignored for the first row, which has nothing above it.
    bool dividerAbove = true;
};

// Stacks the rows in one column and wraps that in a card. The layout makes the column the parent
// of the row widgets and dividers, so callers pass in unparented widgets and need not delete them.
QWidget* cardOf(const QList<CardRow>& rows)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A divider belongs to the row below it, so a card neither starts nor ends with one. Three
        // rows with the last marked false get a single divider, between the first and the second.
        if (i > 0 && rows[i].dividerAbove)
            layout->addWidget(new InkDivider(0));
        layout->addWidget(rows[i].widget);
    }
    return new InkCard(column);
}

// Content inset 16 on all sides, then 12 more at the top and the bottom.
QVBoxLayout* insetColumn(QWidget* host)
{
    // Constructing the layout on the host installs it there and gives the host ownership; the
    // returned pointer is just for adding content.
    auto* column = new QVBoxLayout(host);
    const int h = int(Ink::rowPaddingH);
    const int v = int(Ink::rowPaddingH + Ink::rowPaddingV);
    column->setContentsMargins(h, v, h, v);
    column->setSpacing(int(Ink::space8));
    return column;
}

// Builds a vertical radio group over an enum setting, given the setting's getter, setter and
// change signal as member pointers. The group works with QVariant, so enum values travel as int in
// both directions: the getter's value is cast to int on reading, and the chosen int is cast back
// to E before the setter is called.
template <typename E>
InkRadioGroup* radioOver(const QString& title, AppSettings* store, E (AppSettings::*getter)() const,
    void (AppSettings::*setter)(E), void (AppSettings::*changed)(), const QList<QPair<E, QString>>& options)
{
    // Options are wrapped as int, the same form the binding's getter returns. If one side kept the
    // enum type, the current value and the options would be variants of different types.
    QList<InkRadioGroup::Option> choices;
    for (const auto& [value, label] : options)
        choices << InkRadioGroup::Option(QVariant::fromValue(int(value)), label);
    auto* group = new InkRadioGroup(title,
        Binding<QVariant>(
            store, [store, getter] { return QVariant::fromValue(int((store->*getter)())); },
            [store, setter](const QVariant& value) { (store->*setter)(E(value.toInt())); }, changed),
        choices, Qt::Vertical);
    // One width for the groups built here, whatever the length of their labels, so the radio
    // columns of different rows line up.
    group->setFixedWidth(200);
    return group;
}

} // namespace

// --- ClipboardPageButton

ClipboardPageButton::ClipboardPageButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_hover = RetroHover::attach(this, InkSecondaryFace::hoverOptions(this));
    // Hover changes alter what paintEvent() draws, so they have to trigger a repaint.
    // qOverload<>() picks the version of update() that takes no arguments.
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

// Replaces the label after construction. It also resets the accessible name to the label, so a
// caller that has set a more telling name has to set it again afterwards.
void ClipboardPageButton::setLabel(const QString& text)
{
    if (text == this->text())
        return;
    setText(text);
    setAccessibleName(text);
    // The size hint depends on the text, so the layout has to be told to ask for it again; a
    // repaint alone would draw the new label in the old width.
    updateGeometry();
    update();
}

// Takes the larger of two widths: the label as InkGlyphString measures it plus space12 on both
// sides, and the width the secondary face wants for the same text. The label is drawn by
// InkGlyphString, so measuring by the face alone could leave it too little room.
QSize ClipboardPageButton::sizeHint() const
{
    const qreal label = InkGlyphString::idealSize(text(), glyphLabelSize).width() + 2 * Ink::space12;
    return { int(std::ceil(std::max(label, InkSecondaryFace::width(text())))), InkSecondaryFace::hostHeight() };
}

void ClipboardPageButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // Being enabled shows in two places, the hover effect and the opacity used in paintEvent(),
    // and both are brought up to date here. This also covers a change that comes from a parent
    // being enabled or disabled.
    if (event->type() == QEvent::EnabledChange) {
        m_hover->setEnabled(isEnabled());
        update();
    }
}

void ClipboardPageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the face and the label are dimmed alike.
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QRectF face = InkSecondaryFace::faceRect(width());
    const QPointF lift = m_hover->liftOffset();
    // The face is painted with an empty text because the label is drawn separately below, by the
    // routine that sizeHint() measured it with.
    InkSecondaryFace::paint(painter, face, QString(), lift, isDown());
    const QSizeF label = InkGlyphString::idealSize(text(), glyphLabelSize);
    // Centres the label on the face after the hover lift is applied, so both move together. With
    // the lifted face centred at (50, 14) and a label of 60 × 12, drawing starts at (20, 8).
    const QPointF topLeft = face.translated(lift).center() - QPointF(label.width() / 2, label.height() / 2);
    InkGlyphString::paint(painter, topLeft, text(), glyphLabelSize, Ink::ink.current());
}

// --- PinEditorRow

PinEditorRow::PinEditorRow(const ClipboardItem& item, OnSave onSave, QWidget* parent)
    : QWidget(parent), m_item(item), m_onSave(std::move(onSave))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(Ink::space8));
    // The beginning of the title, which is cut to the room there is anyway: measuring a text of
    // tens of megabytes would hold the page.
    constexpr int titleCharacters = 200;
    row->addWidget(new OneLineText(HistoryRows::leadingTitle(item, titleCharacters), InkFont::value()), 1, Qt::AlignVCenter);

    m_title = plainField(QStringLiteral("Title"));
    // An item without a title of its own leaves the field empty, so the placeholder shows. The
    // stored title is not filled in from the leading text at the left.
    m_title->setText(item.pinTitle.value_or(QString()));
    m_title->setFixedWidth(140);
    row->addWidget(new InkFieldBackground(m_title), 0, Qt::AlignVCenter);

    m_key = plainField(QStringLiteral("Key"));
    m_key->setAlignment(Qt::AlignCenter);
    m_key->setAccessibleName(QStringLiteral("Pin key"));
    m_key->setText(item.pinKey.value_or(QString()));
    m_key->setFixedWidth(28);
    row->addWidget(new InkFieldBackground(m_key), 0, Qt::AlignVCenter);

    m_save = new ClipboardPageButton(QStringLiteral("Save"));
    connect(m_save, &QAbstractButton::clicked, this, &PinEditorRow::save);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
}

// Passes on both texts exactly as they stand in the fields; a cleared field arrives as an empty
// string, not as an absent value. Without a callback, pressing the button does nothing.
void PinEditorRow::save()
{
    if (m_onSave)
        m_onSave(m_title->text(), m_key->text());
}

// --- ClipboardPage

ClipboardPage::ClipboardPage(AppSettings& settings, Services services, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_model(new ClipboardPageModel(settings, std::move(services.model), this))
    , m_registry(std::move(services.registry))
{
    // The model already exists here: it is set up in the initialiser list, and the card builders
    // below read texts from it and connect to its slots.
    setObjectName(QStringLiteral("clipboardPage"));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::sectionSpacing));
    // Starts empty and is filled by reflectMessage(), which also hides it while there is no
    // message.
    m_status = new InkText(QString(), InkFont::mono11(), Ink::inkSecondary, true);
    column->addWidget(m_status);
    column->addWidget(new SettingsSection(QStringLiteral("General"), std::nullopt, generalCard()));
    // The search index names these sections and rows as settings of the clipboard.
    auto* storage = new SettingsSection(QStringLiteral("Storage"), std::nullopt, storageCard());
    SettingsRowHighlight::markBlock(storage, QStringLiteral("Clipboard storage"));
    column->addWidget(storage);
    column->addWidget(new SettingsSection(QStringLiteral("Appearance"), std::nullopt, appearanceCard()));
    column->addWidget(new SettingsSection(
        QStringLiteral("Pins"), QStringLiteral("Pin from the panel with ⌥P, then edit titles here."), pinsCard()));
    auto* ignore = new SettingsSection(QStringLiteral("Ignore"), std::nullopt, ignoreCard());
    SettingsRowHighlight::markBlock(ignore, QStringLiteral("Clipboard ignore"));
    column->addWidget(ignore);
    auto* advanced = new SettingsSection(QStringLiteral("Advanced"), std::nullopt, advancedCard());
    SettingsRowHighlight::markBlock(advanced, QStringLiteral("Clipboard advanced"));
    column->addWidget(advanced);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPageStack(
        QStringLiteral("Clipboard"), QStringLiteral("What gets saved, how the panel looks, and how it pastes."), content));

    // From here on, changes flow from the model and the settings to the widgets. The shortcut has
    // two sources, the capture state in the model and the stored chord in the settings, and both
    // lead to reflectChord().
    connect(m_model, &ClipboardPageModel::messageChanged, this, &ClipboardPage::reflectMessage);
    connect(m_model, &ClipboardPageModel::captureChordChanged, this, &ClipboardPage::reflectChord);
    connect(&m_settings, &AppSettings::clipboardChordChanged, this, &ClipboardPage::reflectChord);
    connect(m_model, &ClipboardPageModel::diskBytesChanged, this,
        [this] { m_historySizeRow->setDetail(m_model->historySizeDetail()); });
    connect(m_model, &ClipboardPageModel::pinnedItemsChanged, this, &ClipboardPage::reflectPins);
    connect(m_model, &ClipboardPageModel::confirmClearChanged, this,
        [this] { m_clear->setLabel(m_model->clearButtonTitle()); });
    // The text is written back only when it differs, because setText() would move the cursor while
    // the user is typing. It matters when the model changes the draft itself. setText() does not
    // emit textEdited, so the write does not return to the model.
    connect(m_model, &ClipboardPageModel::ignoreDraftChanged, this, [this] {
        if (m_ignoreField->text() != m_model->ignoreDraft())
            m_ignoreField->setText(m_model->ignoreDraft());
        m_add->setEnabled(m_model->canSubmitIgnoreDraft());
    });
    connect(&m_settings, &AppSettings::clipboardIgnoredAppsChanged, this, &ClipboardPage::reflectIgnoredApps);
    // Signals report later changes and not the present state, so the first pass is made by hand.
    // It has to follow the building of the cards, which creates the widgets these methods touch.
    reflectMessage();
    reflectChord();
    reflectPins();
    reflectIgnoredApps();
}

ClipboardPage::~ClipboardPage() = default;

InkToggleRow* ClipboardPage::switchRow(const QString& title, const QString& detail,
    bool (AppSettings::*getter)() const, void (AppSettings::*setter)(bool), void (AppSettings::*changed)(),
    QLatin1StringView key)
{
    // Plain pointers are captured by the binding, so the settings object has to outlive this page
    // and its rows.
    AppSettings* store = &m_settings;
    ClipboardPageModel* model = m_model;
    auto* row = new InkToggleRow(title, detail,
        Binding<bool>(
            store, [store, getter] { return (store->*getter)(); },
            [model, setter, key](const bool& on) { model->setSwitch(setter, key, on); }, changed));
    // Filed under the title for toggle(). Titles therefore have to be unique on the page: a second
    // row with the same title would replace the first in the lookup.
    m_toggles.insert(title, row);
    return row;
}

QWidget* ClipboardPage::generalCard()
{
    AppSettings* store = &m_settings;
    // Built by hand and not with switchRow(), because it writes to the settings directly and its
    // detail text comes from the model, to be refreshed in reflectChord().
    m_enable = new InkToggleRow(QStringLiteral("Enable clipboard history"), m_model->enableDetail(),
        Binding<bool>(
            store, [store] { return store->clipboardHistoryEnabled(); },
            [store](const bool& on) { store->setClipboardHistoryEnabled(on); }, &AppSettings::clipboardHistoryEnabledChanged));
    m_toggles.insert(m_enable->title(), m_enable);
    m_enable->highlight()->alsoAnswer(QStringLiteral("Clipboard history"));

    m_recorder = new InkShortcutRecorder(m_settings.clipboardChord().keycaps(), false, QStringLiteral("None"));
    // A click just asks the model to start capturing. The recorder's listening look follows from
    // captureChordChanged through reflectChord(), so the model stays the one place that holds the
    // capture state.
    connect(m_recorder, &QAbstractButton::clicked, m_model, &ClipboardPageModel::startChordCapture);
    auto* shortcutRow = new InkSettingRow(
        QStringLiteral("Open shortcut"), QStringLiteral("Default ⇧⌘C. Shift is allowed for clipboard."), m_recorder);
    shortcutRow->highlight()->alsoAnswer(QStringLiteral("Clipboard shortcut"));

    auto* resetRow = new QWidget;
    auto* resetLayout = new QHBoxLayout(resetRow);
    // No padding at the top, and no divider in the card below, so the reset button reads as part
    // of the shortcut row above it.
    resetLayout->setContentsMargins(int(Ink::rowPaddingH), 0, int(Ink::rowPaddingH), int(Ink::rowPaddingV));
    resetLayout->addStretch();
    m_reset = new ClipboardPageButton(QStringLiteral("Reset to ⇧⌘C"));
    connect(m_reset, &QAbstractButton::clicked, m_model, &ClipboardPageModel::resetChord);
    resetLayout->addWidget(m_reset);

    // Five rows with three dividers: the reset row is marked to go without one, and the first row
    // has none by position.
    QWidget* card = cardOf({
        { m_enable },
        { shortcutRow },
        { resetRow, false },
        { switchRow(QStringLiteral("Paste automatically"),
            QStringLiteral("Off: choosing a row copies it and closes the panel. On: it also pastes into the frontmost app."),
            &AppSettings::clipboardPasteAutomatically, &AppSettings::setClipboardPasteAutomatically,
            &AppSettings::clipboardPasteAutomaticallyChanged, SettingsKeys::clipboardPasteAutomatically) },
        { switchRow(QStringLiteral("Paste without formatting"), QStringLiteral("Stage plain text when pasting history text."),
            &AppSettings::clipboardPasteWithoutFormatting, &AppSettings::setClipboardPasteWithoutFormatting,
            &AppSettings::clipboardPasteWithoutFormattingChanged, SettingsKeys::clipboardPasteWithoutFormatting) },
    });

    // Behind the card: while the recorder listens it takes the next key typed in the window.
    m_capture = new ShortcutCapture(card, m_registry);
    m_capture->setReportsSoloKey(false);
    // Both callbacks merely inform the model. Whether capturing goes on is read back from
    // captureChord() in reflectChord(), which switches this object on or off.
    m_capture->onKey = [this](const KeyEvent& event) { m_model->handleCapturedChord(event); };
    m_capture->onEnded = [this] { m_model->endChordCapture(); };
    m_capture->lower();
    return card;
}

QWidget* ClipboardPage::storageCard()
{
    AppSettings* store = &m_settings;
    // The last function turns the number into the shown text, so 200 reads "200 items".
    m_historyLimit = new InkStepper(QStringLiteral("History size"),
        Binding<int>(
            store, [store] { return store->clipboardHistoryLimit(); },
            [store](const int& value) { store->setClipboardHistoryLimit(value); }, &AppSettings::clipboardHistoryLimitChanged),
        20, 500, 10, [](int value) { return QString::number(value) + QStringLiteral(" items"); }, 84);
    // The detail is the model's text about the history's size and is renewed on diskBytesChanged,
    // so the row is kept as a member.
    m_historySizeRow = new InkSettingRow(QStringLiteral("History size"), m_model->historySizeDetail(), m_historyLimit);
    m_historySizeRow->highlight()->alsoAnswer(QStringLiteral("Clipboard history limit"));
    // The assignment inside the argument list does two jobs: it files the group under its title
    // for radioGroup() and passes the same pointer on to the row.
    auto* sortRow = new InkSettingRow(QStringLiteral("Sort by"), QStringLiteral("Order of unpinned items in the panel."),
        m_radios[QStringLiteral("Sort by")] = radioOver<ClipboardSortMode>(QStringLiteral("Sort by"), store,
            &AppSettings::clipboardSortMode, &AppSettings::setClipboardSortMode, &AppSettings::clipboardSortModeChanged,
            { { ClipboardSortMode::lastCopy, QStringLiteral("Time of last copy") },
                { ClipboardSortMode::firstCopy, QStringLiteral("Time of first copy") },
                { ClipboardSortMode::copyCount, QStringLiteral("Number of copies") } }));
    return cardOf({
        { switchRow(QStringLiteral("Save files"), QStringLiteral("Capture file URLs from the pasteboard."),
            &AppSettings::clipboardSaveFiles, &AppSettings::setClipboardSaveFiles, &AppSettings::clipboardSaveFilesChanged,
            SettingsKeys::clipboardSaveFiles) },
        { switchRow(QStringLiteral("Save images"), QStringLiteral("Capture image pasteboard types."),
            &AppSettings::clipboardSaveImages, &AppSettings::setClipboardSaveImages,
            &AppSettings::clipboardSaveImagesChanged, SettingsKeys::clipboardSaveImages) },
        { switchRow(QStringLiteral("Save text"), QStringLiteral("Capture plain text and RTF as text."),
            &AppSettings::clipboardSaveText, &AppSettings::setClipboardSaveText, &AppSettings::clipboardSaveTextChanged,
            SettingsKeys::clipboardSaveText) },
        { m_historySizeRow },
        { sortRow },
    });
}

QWidget* ClipboardPage::appearanceCard()
{
    AppSettings* store = &m_settings;
    auto* positionRow = new InkSettingRow(QStringLiteral("Popup position"), QStringLiteral("Where the panel opens."),
        m_radios[QStringLiteral("Popup position")] = radioOver<ClipboardPopupPosition>(QStringLiteral("Popup position"),
            store, &AppSettings::clipboardPopupPosition, &AppSettings::setClipboardPopupPosition,
            &AppSettings::clipboardPopupPositionChanged,
            { { ClipboardPopupPosition::cursor, QStringLiteral("At cursor") },
                { ClipboardPopupPosition::menuBar, QStringLiteral("Near tray icon") },
                { ClipboardPopupPosition::screenCenter, QStringLiteral("Screen center") } }));
    auto* edgeRow = new InkSettingRow(QStringLiteral("Pinned section"), QStringLiteral("Pins sit above or below history."),
        m_radios[QStringLiteral("Pinned section")] = radioOver<ClipboardPinEdge>(QStringLiteral("Pinned section"), store,
            &AppSettings::clipboardPinEdge, &AppSettings::setClipboardPinEdge, &AppSettings::clipboardPinEdgeChanged,
            { { ClipboardPinEdge::top, QStringLiteral("Pin to top") },
                { ClipboardPinEdge::bottom, QStringLiteral("Pin to bottom") } }));
    // The setting is a double, while the label drops the fraction without rounding: 63.9 reads "63
    // pt". The stored value is not affected by that.
    m_imageHeight = new InkValueSlider(QStringLiteral("Image height"),
        Binding<double>(
            store, [store] { return store->clipboardImageHeight(); },
            [store](const double& value) { store->setClipboardImageHeight(value); }, &AppSettings::clipboardImageHeightChanged),
        24, 120, 1, 140, [](double value) { return QString::number(qint64(value)) + QStringLiteral(" pt"); });
    // Stored in whole milliseconds and shown that way, so 350 reads "350 ms".
    m_previewDelay = new InkStepper(QStringLiteral("Preview delay"),
        Binding<int>(
            store, [store] { return store->clipboardPreviewDelayMs(); },
            [store](const int& value) { store->setClipboardPreviewDelayMs(value); },
            &AppSettings::clipboardPreviewDelayMsChanged),
        0, 2000, 50, [](int value) { return QString::number(value) + QStringLiteral(" ms"); }, 84);
    return cardOf({
        { positionRow },
        { edgeRow },
        { new InkSettingRow(QStringLiteral("Image height"), QStringLiteral("Max height of image thumbnails."), m_imageHeight) },
        { new InkSettingRow(
            QStringLiteral("Preview delay"), QStringLiteral("Wait before the hover preview shows."), m_previewDelay) },
        { switchRow(QStringLiteral("Show search field"), QStringLiteral("Header search above the list."),
            &AppSettings::clipboardShowSearchField, &AppSettings::setClipboardShowSearchField,
            &AppSettings::clipboardShowSearchFieldChanged, SettingsKeys::clipboardShowSearchField) },
        { switchRow(QStringLiteral("Show footer"), QStringLiteral("Clear / Preferences… / Quit."),
            &AppSettings::clipboardShowFooter, &AppSettings::setClipboardShowFooter, &AppSettings::clipboardShowFooterChanged,
            SettingsKeys::clipboardShowFooter) },
    });
}

QWidget* ClipboardPage::pinsCard()
{
    // Only the frame is made here; the editors are added by reflectPins(). The "No pinned items
    // yet." text stays in the column for good and is shown or hidden, so code that walks this
    // column has to expect a widget that is not an editor.
    m_pinsContent = new QWidget;
    m_pinsColumn = insetColumn(m_pinsContent);
    m_pinsEmpty = new InkText(QStringLiteral("No pinned items yet."), InkFont::mono11(), Ink::inkSecondary);
    m_pinsColumn->addWidget(m_pinsEmpty);
    return new InkCard(m_pinsContent);
}

QWidget* ClipboardPage::ignoreCard()
{
    auto* block = new QWidget;
    auto* column = insetColumn(block);
    column->addWidget(new InkText(QStringLiteral("Ignored apps"), InkFont::rowTitle(), Ink::ink));
    column->addWidget(new InkText(
        QStringLiteral("Copies from these apps (window class) are never saved."), InkFont::mono11(), Ink::inkSecondary, true));
    // The list has a widget of its own so that reflectIgnoredApps() can hide it as a whole.
    // Hidden, it takes neither height nor spacing in the column.
    m_ignoredList = new QWidget;
    m_ignoredColumn = new QVBoxLayout(m_ignoredList);
    m_ignoredColumn->setContentsMargins(0, 0, 0, 0);
    m_ignoredColumn->setSpacing(int(Ink::space8));
    column->addWidget(m_ignoredList);

    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(int(Ink::space8));
    m_ignoreField = plainField(QStringLiteral("KeePassXC"));
    m_ignoreField->setAccessibleName(QStringLiteral("Window class to ignore"));
    addRow->addWidget(new InkFieldBackground(m_ignoreField), 1, Qt::AlignVCenter);
    m_add = new ClipboardPageButton(QStringLiteral("Add"));
    // The draft starts empty, so there is nothing to add yet; the handler of ignoreDraftChanged
    // enables the button once the model accepts the draft.
    m_add->setEnabled(false);
    addRow->addWidget(m_add, 0, Qt::AlignVCenter);
    column->addLayout(addRow);
    // textEdited fires for typing but not for setText(), which keeps the page's own updates of the
    // field from going back to the model as new drafts.
    connect(m_ignoreField, &QLineEdit::textEdited, m_model, &ClipboardPageModel::setIgnoreDraft);
    // Return and the Add button end in the same slot. Return is not held back while the button is
    // disabled, so the slot is also called with drafts that canSubmitIgnoreDraft() turns down.
    connect(m_ignoreField, &QLineEdit::returnPressed, m_model, &ClipboardPageModel::submitIgnoreDraft);
    connect(m_add, &QAbstractButton::clicked, m_model, &ClipboardPageModel::submitIgnoreDraft);

    return cardOf({
        { switchRow(QStringLiteral("Ignore concealed and password types"),
            QStringLiteral("Skip transient / confidential pasteboard marks."), &AppSettings::clipboardIgnoreConcealed,
            &AppSettings::setClipboardIgnoreConcealed, &AppSettings::clipboardIgnoreConcealedChanged,
            SettingsKeys::clipboardIgnoreConcealed) },
        { block },
    });
}

QWidget* ClipboardPage::advancedCard()
{
    auto* clearRow = new QWidget;
    auto* inset = insetColumn(clearRow);
    auto* row = new QHBoxLayout;
    // The label belongs to the model, because it changes with the confirmation state:
    // confirmClearChanged sets it again through setLabel(), which also adapts the button's width.
    m_clear = new ClipboardPageButton(m_model->clearButtonTitle());
    connect(m_clear, &QAbstractButton::clicked, m_model, &ClipboardPageModel::clearHistoryTapped);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    // The stretch takes up the spare width and keeps the button at the leading edge.
    row->addStretch();
    inset->addLayout(row);
    return cardOf({
        { switchRow(QStringLiteral("Pause capture"), QStringLiteral("Keep history; stop watching the pasteboard."),
            &AppSettings::clipboardCapturePaused, &AppSettings::setClipboardCapturePaused,
            &AppSettings::clipboardCapturePausedChanged, SettingsKeys::clipboardCapturePaused) },
        { switchRow(QStringLiteral("Clear history on quit"), QStringLiteral("Wipe stored items when the app exits."),
            &AppSettings::clipboardClearOnQuit, &AppSettings::setClipboardClearOnQuit, &AppSettings::clipboardClearOnQuitChanged,
            SettingsKeys::clipboardClearOnQuit) },
        { switchRow(QStringLiteral("Also clear system clipboard"),
            QStringLiteral("When clearing history, empty the general pasteboard."),
            &AppSettings::clipboardClearSystemClipboard, &AppSettings::setClipboardClearSystemClipboard,
            &AppSettings::clipboardClearSystemClipboardChanged, SettingsKeys::clipboardClearSystemClipboard) },
        { clearRow },
    });
}

// Reads the rows from the layout and not from m_pinRows, because a hash has no order and the
// layout holds them as they are shown. The cast drops the empty text, which shares the column.
QList<PinEditorRow*> ClipboardPage::pinRows() const
{
    QList<PinEditorRow*> rows;
    for (int i = 0; i < m_pinsColumn->count(); ++i)
        if (auto* row = qobject_cast<PinEditorRow*>(m_pinsColumn->itemAt(i)->widget()))
            rows << row;
    return rows;
}

// Finds one button per row, which is enough because reflectIgnoredApps() puts a single button in
// each. Rows waiting to be deleted have already left the layout and are not counted.
QList<QAbstractButton*> ClipboardPage::removeButtons() const
{
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < m_ignoredColumn->count(); ++i)
        if (QWidget* row = m_ignoredColumn->itemAt(i)->widget())
            if (auto* button = row->findChild<QAbstractButton*>())
                buttons << button;
    return buttons;
}

// Together with hideEvent() this tells the model whether the page can be seen, after the base
// class has done its own handling.
void ClipboardPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->setOnScreen(true);
}

void ClipboardPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model->setOnScreen(false);
}

void ClipboardPage::reflectMessage()
{
    const auto& message = m_model->message();
    m_status->setText(message.value_or(QString()));
    m_status->setAccessibleName(message.value_or(QString()));
    // Visibility depends on whether there is a message, not on its text: an empty but present
    // message would still show a blank line.
    m_status->setVisible(message.has_value());
}

// Brings everything that depends on the chord or on the capture state up to date in one go. It
// runs for changes of either, so it reads both afresh and does not rely on which signal called it.
void ClipboardPage::reflectChord()
{
    const bool listening = m_model->captureChord();
    m_recorder->setKeys(m_settings.clipboardChord().keycaps());
    m_recorder->setListening(listening);
    // The accessible name says what the keycaps show by drawing: either that the recorder is
    // listening or which shortcut is set.
    m_recorder->setAccessibleName(listening ? QStringLiteral("Listening for shortcut")
                                            : QStringLiteral("Open shortcut ") + m_settings.clipboardChord().displayString());
    m_enable->setDetail(m_model->enableDetail());
    // Ties key capture to the model's state, so it takes keys just while the recorder shows that
    // it is listening.
    m_capture->setActive(listening);
}

// Brings the editor rows in line with the pinned items in three steps: empty the layout, refill it
// in the model's order with old or new rows, and delete the rows left over. If A, B and C were
// pinned and now C and A are, those two rows are reused in the new order and B's is deleted.
void ClipboardPage::reflectPins()
{
    const QList<ClipboardItem> pinned = m_model->pinnedItems();
    QHash<QUuid, QPointer<PinEditorRow>> kept;
    // Rows of items still pinned keep what was typed in them; new ones load from the item.
    for (int i = m_pinsColumn->count() - 1; i >= 0; --i)
        if (QWidget* widget = m_pinsColumn->itemAt(i)->widget(); widget && widget != m_pinsEmpty)
            m_pinsColumn->removeWidget(widget);
    for (const ClipboardItem& item : pinned) {
        // Null for an id seen for the first time, and also for a row that has been destroyed
        // meanwhile, since the hash holds QPointers. A reused row keeps the item it was built
        // with, so item() does not follow later changes to the pin.
        PinEditorRow* row = m_pinRows.value(item.id);
        if (!row) {
            // The callback gets its own copy of the id, because it runs on a later click, long
            // after the loop's reference to the item is gone.
            const QUuid id = item.id;
            ClipboardPageModel* model = m_model;
            row = new PinEditorRow(
                item, [model, id](const QString& title, const QString& key) { model->savePin(id, title, key); });
        }
        kept.insert(item.id, row);
        m_pinsColumn->addWidget(row);
    }
    // Deletion waits for the event loop: the change may have been set off by the row's own Save
    // button, and deleting it at once would destroy a button still handling its click.
    for (auto it = m_pinRows.cbegin(); it != m_pinRows.cend(); ++it)
        if (!kept.contains(it.key()) && it.value())
            it.value()->deleteLater();
    m_pinRows = kept;
    m_pinsEmpty->setVisible(pinned.isEmpty());
}

// Throws the rows away and builds them anew on each change. Unlike the pin editors they hold
// nothing typed, so nothing is lost by it.
void ClipboardPage::reflectIgnoredApps()
{
    // takeAt(0) returns null once the layout is empty, which ends the loop. The caller then owns
    // the layout item, but deleting that does not delete its widget, so the two are released
    // separately. The widget goes later because a click on its own Remove button can lead here.
    while (QLayoutItem* item = m_ignoredColumn->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const QString& identifier : m_settings.clipboardIgnoredApps()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new OneLineText(identifier, InkFont::value()), 1, Qt::AlignVCenter);
        auto* remove = new ClipboardPageButton(QStringLiteral("Remove"));
        // Set after construction, which has used the bare label, so that the otherwise identical
        // buttons can be told apart by a screen reader.
        remove->setAccessibleName(QStringLiteral("Remove ") + identifier);
        // The identifier is captured by copy and the button needs no index into the list, so a
        // click removes the right entry whatever its position.
        connect(remove, &QAbstractButton::clicked, m_model, [this, identifier] { m_model->removeIgnoredApp(identifier); });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        m_ignoredColumn->addWidget(row);
    }
    m_ignoredList->setVisible(!m_settings.clipboardIgnoredApps().isEmpty());
}

} // namespace tolvane
