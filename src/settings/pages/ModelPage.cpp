/*
 * Builds the settings page for choosing a speech engine and its models, and keeps it in step with
 * the stored settings and a running download. User actions go to ModelPageModel or AppSettings;
 * their change signals come back to the refresh and rebuild methods, which read the current state
 * again instead of carrying it in the signal. The Engine and custom model sections are replaced
 * when their content changes, while the others are made once and shown or hidden by engine.
 * Because replacing or disabling a control would make Qt move the keyboard focus, several methods
 * first place it themselves.
 */
#include "settings/pages/ModelPage.h"

#include "app/AppSettings.h"
#include "app/Formatters.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkMeters.h"
#include "design/InkPaint.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkSymbol.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/RetroHover.h"
#include "design/ScrollReveal.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/SpeechModelPicker.h"
#include "speech/OpenAICompatibleTranscriber.h"

#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QDir>
#include <QPainter>
#include <QFocusEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace tolvane {

namespace {

// With a parent the layout is installed on that widget; without one the caller has to add it to
// another layout, which then takes ownership.
QHBoxLayout* hbox(int spacing, QWidget* parent = nullptr)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* vbox(int spacing, QWidget* parent = nullptr)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void padRow(QLayout* layout) { layout->setContentsMargins(int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH), int(Ink::rowPaddingV)); }

constexpr int progressBarMaxWidth = 160;

// The chrome-less choose button of a custom model: its label, washed with a 2-pt ink bar along
// the leading edge when selected, and the hover wash.
class ChooseButton final : public QAbstractButton {
public:
    explicit ChooseButton(bool selected, QWidget* parent = nullptr) : QAbstractButton(parent), m_selected(selected)
    {
        // Checked state mirrors the selection, so accessibility tools can read it from the button.
        // Nothing here changes it later: a new selection comes with a new row.
        setCheckable(true);
        setChecked(selected);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        RetroHover::attach(this, { .tint = Ink::hoverWash });
    }

protected:
    // A click would normally toggle a checkable button. The empty override keeps the check mark as
    // it was built, and clicked() is still emitted for the page to act on.
    void nextCheckState() override { }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_selected)
            return;
        QPainter painter(this);
        InkPaint::fill(painter, QRectF(rect()), 0, Ink::wash.current());
        InkPaint::fill(painter, QRectF(0, 0, 2, height()), 0, Ink::ink.current());
    }

private:
    bool m_selected;
};

// "Add Core ML folder…" under the list: a symbol and a label padded 16 by 12 over the whole
// width, the whole rectangle clickable, with the hover wash.
class AddFolderButton final : public QAbstractButton {
public:
    explicit AddFolderButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setText(QStringLiteral("Add Core ML folder\u2026"));
        setAccessibleName(text());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        RetroHover::attach(this, { .tint = Ink::hoverWash });
    }
    QSize sizeHint() const override
    {
        // The height follows the taller of the text line and the 14-pt symbol, so neither is cut
        // when the font is small or large. The width adds both paddings, the symbol and the gap,
        // which are the same parts paintEvent() lays out.
        const QFontMetricsF fm(InkFont::mono13());
        const qreal content = std::max<qreal>(fm.height(), 14);
        return { int(std::ceil(2 * Ink::rowPaddingH + 14 + Ink::space8 + fm.horizontalAdvance(text()))),
            int(std::ceil(content + 2 * Ink::rowPaddingV)) };
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1 : 0.45);
        const QRectF inner = QRectF(rect()).adjusted(Ink::rowPaddingH, Ink::rowPaddingV, -Ink::rowPaddingH, -Ink::rowPaddingV);
        // The symbol is 14 high, so starting 7 above the middle centres it on the label's line.
        const QRectF symbol(inner.left(), inner.center().y() - 7, 14, 14);
        InkSymbol::paint(painter, symbol, QStringLiteral("folder.badge.plus"), Ink::ink.current());
        InkPaint::plainText(painter, inner.adjusted(14 + Ink::space8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text(),
            InkFont::mono13(), Ink::ink.current());
    }
};

// "Add and download": the primary face with the download symbol before its label.
class DownloadButton final : public InkPrimaryButton {
public:
    DownloadButton() : InkPrimaryButton(QStringLiteral("Add and download"), true, false, RetroLift::none) { }
    static constexpr qreal symbolSide = 13;
    static constexpr qreal symbolGap = 6;
    QSize sizeHint() const override
    {
        // The base button knows only its label. The symbol and its gap add 13 + 6 = 19 to the
        // width, and paintEvent() moves the label's area by the same 19.
        const QSize label = InkPrimaryButton::sizeHint();
        return { label.width() + int(symbolSide + symbolGap), label.height() };
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF face = QRectF(rect()).translated(hover()->liftOffset());
        // Colours follow looksEnabled(), a state apart from the widget's enabled flag, which is
        // why refreshTransfer() sets both.
        const QColor label = (looksEnabled() ? Ink::buttonLabel : Ink::inkTertiary).current();
        // Fill, border, symbol and label are drawn inside one opacity call, so a pressed button
        // fades to 0.88 as a whole.
        InkPaint::withOpacity(painter, QRectF(rect()), isDown() ? 0.88 : 1, [&](QPainter& p) {
            InkPaint::fill(p, face, Ink::controlRadius, (looksEnabled() ? Ink::buttonFill : Ink::wash).current());
            InkPaint::strokeInside(
                p, face, Ink::controlRadius, Ink::lineWidth, (looksEnabled() ? Ink::border : Ink::inkTertiary).current());
            const QRectF inner = face.adjusted(sidePadding(), 0, -sidePadding(), 0);
            InkSymbol::paint(p, QRectF(inner.left(), face.center().y() - symbolSide / 2, symbolSide, symbolSide),
                QStringLiteral("arrow.down.circle"), label);
            InkPaint::plainText(p, inner.adjusted(symbolSide + symbolGap, 0, 0, 0), Qt::AlignCenter, text(), labelFont(), label);
        });
    }
};

// The widget comes back without a parent; the caller owns it until it is added to a layout. An
// error becomes a banner, which does not use the font passed in.
QWidget* statusWidget(const QString& text, bool isError, const QFont& font)
{
    if (isError)
        return new InkErrorBanner(text);
    // It may name a model ("Downloading …"): two lines at most, whatever the name.
    auto* line = new InkText(text, font, Ink::inkSecondary, true);
    line->setMaximumLines(2);
    return line;
}

// Blocks in the dialog's own event loop until the user answers. Cancelling, or accepting with
// nothing selected, gives nullopt, so callers never see an empty list turned into a path.
std::optional<QString> chooseFolderWithDialog(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("Choose a Whisper Core ML folder (MelSpectrogram, AudioEncoder, TextDecoder)."));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add Model"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace

// --- ModelPageField

ModelPageField::ModelPageField(const QString& label, const QString& placeholder, bool secret, QWidget* parent)
    : QWidget(parent)
{
    // The label is a separate text above the field, so the edit gets it as its accessible name
    // too; otherwise a screen reader would find a field without a name.
    auto* column = vbox(int(Ink::space4), this);
    m_label = new InkText(label, InkFont::mono11(), Ink::inkSecondary);
    column->addWidget(m_label);
    m_edit = new QLineEdit;
    m_edit->setPlaceholderText(placeholder);
    m_edit->setFont(InkFont::value());
    m_edit->setAccessibleName(label);
    if (secret)
        m_edit->setEchoMode(QLineEdit::Password);
    m_face = new InkFieldBackground(m_edit);
    column->addWidget(m_face);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// --- ModelEngineTile

ModelEngineTile::ModelEngineTile(SpeechEngineKind kind, const QString& title, const QString& detail, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind)
{
    m_content = new QWidget;
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = hbox(int(Ink::space12), m_content);
    m_radio = new InkRadio(false);
    row->addWidget(m_radio, 0, Qt::AlignTop);
    auto* texts = vbox(int(Ink::labelSpacing));
    texts->addWidget(new InkText(title, InkFont::rowTitle(), Ink::ink));
    texts->addWidget(new InkText(detail, InkFont::mono11(), Ink::inkSecondary, true));
    row->addLayout(texts, 1);
    m_tile = new InkTile(m_content, false, true, this);
    // The radio and the texts lie on top of the button. Letting the mouse pass through them leaves
    // the click to the tile beneath, wherever on its content the pointer is.
    for (QWidget* child : m_tile->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The detail text wraps, so a narrower tile needs more height. The layout asks
    // heightForWidth() only when the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(title);
    setAccessibleDescription(detail);
}

void ModelEngineTile::setSelected(bool selected)
{
    // The tile and the radio each hold their own selected state. They have to change together,
    // since isSelected() reads the radio alone.
    m_tile->setSelected(selected);
    m_radio->setSelected(selected);
}

bool ModelEngineTile::isSelected() const { return m_radio->isSelected(); }
QSize ModelEngineTile::sizeHint() const { return m_tile->sizeHint(); }
QSize ModelEngineTile::minimumSizeHint() const { return m_tile->minimumSizeHint(); }

int ModelEngineTile::heightForWidth(int width) const
{
    // The difference between the two hints is what the tile adds around its content. If it were 24
    // each way, a width of 300 would measure the content at 276 and add 24 to the height found.
    // The tile's own minimum height stays the lower limit.
    const QSize extra = m_tile->sizeHint() - m_content->sizeHint();
    const int content = m_content->hasHeightForWidth() ? m_content->heightForWidth(width - extra.width())
                                                       : m_content->sizeHint().height();
    return std::max(content + extra.height(), m_tile->minimumSizeHint().height());
}

void ModelEngineTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // No layout holds the tile inside this button, so its size has to be set by hand on each
    // resize.
    m_tile->setGeometry(rect());
}

// --- CustomModelRow

CustomModelRow::CustomModelRow(const CustomWhisperModel& model, bool selected, QWidget* parent)
    : QWidget(parent), m_id(model.id), m_selected(selected)
{
    auto* row = hbox(int(Ink::space8), this);
    auto* choose = new ChooseButton(selected);
    m_choose = choose;
    choose->setAccessibleName(model.name);
    choose->setAccessibleDescription(model.detailLabel());
    // Names and details are cut to the row's width; the whole of both is here.
    choose->setToolTip(model.name + u'\n' + model.detailLabel());
    // The layout sits on the button itself, so the button takes its preferred size from the radio
    // and texts within it.
    auto* label = hbox(int(Ink::space12), choose);
    padRow(label);
    auto* radioColumn = vbox(0);
    // One unit of top margin lowers the radio a little against the name line, and the stretch
    // under it keeps it at the top when the detail wraps.
    radioColumn->setContentsMargins(0, 1, 0, 0);
    radioColumn->addWidget(new InkRadio(selected));
    radioColumn->addStretch();
    label->addLayout(radioColumn);
    auto* texts = vbox(int(Ink::labelSpacing));
    auto* nameLine = hbox(int(Ink::space8));
    m_name = new InkText(model.name, InkFont::rowTitle(), Ink::ink);
    m_name->setMaximumLines(1);
    nameLine->addWidget(m_name, 0, Qt::AlignVCenter);
    nameLine->addWidget(new InkBadge(model.source == CustomWhisperModel::Source::huggingFace ? QStringLiteral("Hugging Face")
                                                                                            : QStringLiteral("Local folder")),
        0, Qt::AlignVCenter);
    nameLine->addStretch();
    texts->addLayout(nameLine);
    m_detail = new InkText(model.detailLabel(), InkFont::mono11(), Ink::inkSecondary, true);
    m_detail->setMaximumLines(2);
    texts->addWidget(m_detail);
    label->addLayout(texts, 1);
    // Clicks on the name, badge or radio have to reach the choose button, so its children ignore
    // the mouse. Remove is outside this button and keeps its own clicks.
    for (QWidget* child : choose->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(choose, 1);

    auto* removeColumn = vbox(0);
    removeColumn->setContentsMargins(0, int(Ink::rowPaddingV), int(Ink::rowPaddingH), 0);
    m_remove = new InkSecondaryButton(QStringLiteral("Remove"));
    // Each row's button reads Remove; the description tells a screen reader which model it belongs
    // to.
    m_remove->setAccessibleDescription(model.name);
    removeColumn->addWidget(m_remove);
    removeColumn->addStretch();
    row->addLayout(removeColumn);

    // The row only passes the clicks on and does not know the list. Its owner may destroy the row
    // in answer, so it has to connect in a way that lets the click finish first.
    connect(m_choose, &QAbstractButton::clicked, this, &CustomModelRow::chosen);
    connect(m_remove, &QAbstractButton::clicked, this, &CustomModelRow::removed);
}

// --- ModelPage

ModelPage::ModelPage(AppSettings& settings, Services services, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_services(std::move(services))
{
    setObjectName(QStringLiteral("modelPage"));
    // Without a folder chooser from the caller, the page falls back to the file dialog above, so
    // addCoreMLFolder() has something to call.
    if (!m_services.chooseFolder)
        m_services.chooseFolder = chooseFolderWithDialog;
    // The model has to exist before the forms are built: they read its repository text, models
    // folder and address problem while being made.
    m_model = new ModelPageModel(settings, m_services.preloadModel, m_services.model, this);

    auto* content = new QWidget;
    m_column = vbox(int(Ink::sectionSpacing), content);

    // The tiles are made once and outlive the section around them, which rebuildEngineSection()
    // replaces.
    m_engineTiles = makeEngineTiles();
    rebuildEngineSection();

    m_picker = new SpeechModelPicker(settings, m_model->transfer());
    m_builtInSection = new SettingsSection(QStringLiteral("Built-in models"),
        QStringLiteral("Pick any model below. Whisper models support live captions. Size is the download. Stats use "
                       "Open ASR leaderboard numbers when published."),
        m_picker);
    m_titles.insert(m_builtInSection, QStringLiteral("Built-in models"));
    m_column->addWidget(m_builtInSection);

    // The first call appends its section to the column, so its place in this constructor is its
    // place on the page. It also calls refreshTransfer(), which returns early because the hub
    // form's button does not exist yet.
    rebuildCustomSection();

    m_hubSection = new SettingsSection(QStringLiteral("Add from Hugging Face"),
        QStringLiteral("Repo must host Whisper Core ML variants. Download starts when you add it, and again when you "
                       "select it if files are missing."),
        makeHubForm());
    m_titles.insert(m_hubSection, QStringLiteral("Add from Hugging Face"));
    m_column->addWidget(m_hubSection);

    m_onDiskSection = new SettingsSection(QStringLiteral("On disk"), std::nullopt, makeOnDisk());
    m_titles.insert(m_onDiskSection, QStringLiteral("On disk"));
    m_column->addWidget(m_onDiskSection);

    m_serverSection = new SettingsSection(QStringLiteral("Server"),
        QStringLiteral("tolvane posts the session audio to {base}/v1/audio/transcriptions when you stop. The API key "
                       "stays in the keyring."),
        makeServerForm());
    m_titles.insert(m_serverSection, QStringLiteral("Server"));
    m_column->addWidget(m_serverSection);

    // An empty holder keeps the place at the end of the column, so refreshStatus() can replace the
    // line inside it without looking for a position.
    m_statusSlot = new QWidget;
    vbox(0, m_statusSlot);
    m_column->addWidget(m_statusSlot);

    auto* outer = vbox(0, this);
    outer->addWidget(new SettingsPageStack(title(), subtitle(), content));

    // The connections come after all sections exist, because the slots use their pointers without
    // checking most of them.
    connect(&settings, &AppSettings::speechEngineChanged, this, &ModelPage::refreshEngine);
    connect(&settings, &AppSettings::customModelsChanged, this, &ModelPage::rebuildCustomSection);
    connect(&settings, &AppSettings::customModelIDChanged, this, &ModelPage::rebuildCustomSection);
    // Covers a change of the address made elsewhere as well as the field's own edit.
    // showStoredValue() leaves a field that already matches alone, so typing does not move the
    // cursor.
    connect(&settings, &AppSettings::openAIBaseURLChanged, this, [this] {
        showStoredValue(m_baseURL->edit(), m_settings.openAIBaseURL());
        refreshBaseURLProblem();
    });
    connect(&settings, &AppSettings::openAIModelChanged, this,
        [this] { showStoredValue(m_serverModel->edit(), m_settings.openAIModel()); });
    ModelTransfer& transfer = m_model->transfer();
    connect(&transfer, &ModelTransfer::workingVariantChanged, this, &ModelPage::refreshTransfer);
    connect(&transfer, &ModelTransfer::fractionChanged, this, &ModelPage::refreshTransfer);
    connect(&transfer, &ModelTransfer::messageChanged, this, &ModelPage::refreshTransfer);
    connect(m_model, &ModelPageModel::statusChanged, this, &ModelPage::refreshStatus);
    connect(m_model, &ModelPageModel::keyStatusChanged, this, &ModelPage::refreshKeyStatus);
    // setText() does not emit textEdited, so a key loaded into the field is not sent back to the
    // model as an edit.
    connect(m_model, &ModelPageModel::apiKeyLoaded, this, [this](const QString& text) { m_key->edit()->setText(text); });

    // Signals report changes only, so the state at opening has to be read once here.
    refreshEngine();
    refreshTransfer();
    refreshStatus();
    refreshKeyStatus();
}

void ModelPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. Only a show by the application itself counts as the page appearing.
    if (!event->spontaneous())
        m_model->appear();
}

void ModelPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Leaving the page ends the edit of the key, but minimising the window does not, matching the
    // rule in eventFilter().
    if (!event->spontaneous())
        m_model->endKeyEdit();
}

bool ModelPage::eventFilter(QObject* watched, QEvent* event)
{
    // The key field gave the focus to another control: that edit of the key ended. A window that
    // comes over this one, or the user going to another app, ends nothing: a key held for a
    // locked keyring would raise the unlock prompt there, over whatever the user does next.
    if (m_key && watched == m_key->edit() && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_model->endKeyEdit();
    }
    // The filter only listens: the event still reaches the field, which needs its own focus
    // handling.
    return QWidget::eventFilter(watched, event);
}

QWidget* ModelPage::makeEngineTiles()
{
    auto* tiles = new QWidget;
    auto* row = hbox(int(Ink::cardPadding), tiles);
    const struct {
        SpeechEngineKind kind;
        const char* title;
        const char* detail;
    } texts[] = {
        { SpeechEngineKind::onDevice, "On this computer", "Whisper or your Core ML folders. Live captions for Whisper." },
        { SpeechEngineKind::openAICompatible, "OpenAI-compatible server",
            "Final transcript only via /v1/audio/transcriptions. Live captions stay off." },
    };
    for (const auto& text : texts) {
        auto* tile = new ModelEngineTile(text.kind, QString::fromUtf8(text.title), QString::fromUtf8(text.detail));
        m_tiles << tile;
        row->addWidget(tile, 1, Qt::AlignTop);
        // The kind is captured by value because text refers to a local array that is gone when the
        // click comes. The selection is not touched here; refreshEngine() sets it once the setting
        // has changed.
        connect(tile, &QAbstractButton::clicked, this, [this, kind = text.kind] { m_model->chooseEngine(kind); });
    }
    return tiles;
}

// The footer is given to the section when it is made, so another engine means another section. The
// tiles are moved into it and keep their connections and identity.
void ModelPage::rebuildEngineSection()
{
    const bool server = m_settings.speechEngine() == SpeechEngineKind::openAICompatible;
    const std::optional<QString> footer = server
        ? std::optional<QString>(QStringLiteral("Live captions are off. Audio goes to your server only when you stop."))
        : std::nullopt;
    if (m_engineSection) {
        // Deleting a widget deletes its children, so the tiles have to leave the old section
        // first. This also lets a tile survive a rebuild that its own click led to.
        m_engineTiles->setParent(nullptr);
        m_titles.remove(m_engineSection);
        delete m_engineSection;
    }
    m_engineSection = new SettingsSection(QStringLiteral("Engine"), footer, m_engineTiles);
    // Taking a widget out of its parent hides it, so the tiles must be shown again in the new
    // section.
    m_engineTiles->show();
    m_titles.insert(m_engineSection, QStringLiteral("Engine"));
    // Engine is the first section, hence index 0 and not the end of the column, where a
    // replacement would otherwise land.
    m_column->insertWidget(0, m_engineSection);
    m_engineSection->show();
}

// Makes the whole section anew from the stored models, puts it where the old one was, hands over
// the focus and then drops the old one. It runs for a change of the list and of the selected model
// alike, since a row takes its selected state when it is made.
void ModelPage::rebuildCustomSection()
{
    // The control of the old list that holds the focus: its counterpart in the new list takes it
    // before the old list goes, or Qt would hand it on along the focus chain (the first row, or
    // the Repo field with its text selected).
    enum class Held { none, choose, remove, add };
    Held held = Held::none;
    qsizetype heldRow = 0;
    const qsizetype oldRows = m_rows.size();
    // Asks the window for its focus widget instead of testing each control with hasFocus(), so the
    // control is found even while the window is not the active one.
    if (QWidget* focused = window()->focusWidget(); focused && m_customSection && m_customSection->isAncestorOf(focused)) {
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i]->chooseButton() == focused || m_rows[i]->removeButton() == focused) {
                held = m_rows[i]->chooseButton() == focused ? Held::choose : Held::remove;
                heldRow = i;
            }
        }
        if (focused == m_addFolder || (m_empty && focused == m_empty->actionButton()))
            held = Held::add;
    }

    const QList<CustomWhisperModel>& models = m_settings.customModels();
    QWidget* content = nullptr;
    // These pointers are cleared before the new content is made. The old widgets themselves stay
    // alive in the old section until the end of this method, so the focus can still move away from
    // them.
    m_rows.clear();
    m_empty = nullptr;
    m_addFolder = nullptr;
    if (models.isEmpty()) {
        m_empty = new InkDashedEmpty(QStringLiteral("No custom models yet"),
            QStringLiteral("Use a folder that contains MelSpectrogram, AudioEncoder, and TextDecoder Core ML bundles."),
            QStringLiteral("Add Core ML folder\u2026"), [this] { addCoreMLFolder(); });
        content = m_empty;
    } else {
        auto* list = new QWidget;
        auto* column = vbox(0, list);
        for (qsizetype i = 0; i < models.size(); ++i) {
            // A copy, which the two lambdas below capture by value: they run later, when the
            // stored list may already have changed.
            const CustomWhisperModel model = models[i];
            auto* row = new CustomModelRow(model, m_settings.customModelID() == model.id);
            m_rows << row;
            column->addWidget(row);
            // Dividers go between rows only: three models get two, and the full-width one after
            // the loop separates the last row from the add button.
            if (i + 1 < models.size())
                column->addWidget(new InkDivider(Ink::rowPaddingH));
            // Queued: the action rebuilds this list, row included.
            connect(row, &CustomModelRow::chosen, this, [this, model] { m_model->chooseCustomModel(model); }, Qt::QueuedConnection);
            connect(row, &CustomModelRow::removed, this, [this, model] { m_model->removeCustomModel(model); }, Qt::QueuedConnection);
        }
        column->addWidget(new InkDivider(0));
        m_addFolder = new AddFolderButton;
        connect(m_addFolder, &QAbstractButton::clicked, this, &ModelPage::addCoreMLFolder, Qt::QueuedConnection);
        column->addWidget(m_addFolder);
        content = new InkCard(list);
    }
    const std::optional<QString> footer = models.isEmpty()
        ? std::nullopt
        : std::optional<QString>(QStringLiteral("Selecting a model unloads the previous one and prepares the new weights."));
    auto* section = new SettingsSection(QStringLiteral("Your models"), footer, content);
    if (m_customSection) {
        // replaceWidget() returns the layout item of the old widget, which the caller must delete.
        // The old section itself lives on until deleteLater() below.
        delete m_column->replaceWidget(m_customSection, section);
        // isVisibleTo() tells whether the section would show if the page did. The section thus
        // stays hidden under the server engine, and stays shown when the page itself happens to be
        // off screen.
        section->setVisible(m_customSection->isVisibleTo(this));
        placeAfterBuiltInModels(section);
        // A removed row's focus goes to the row that took its place (the one before it when it
        // was the last): its choose button, never a Remove the user did not aim at.
        QWidget* counterpart = nullptr;
        if (held != Held::none && m_rows.isEmpty())
            counterpart = m_empty ? m_empty->actionButton() : nullptr;
        else if (held == Held::add)
            counterpart = m_addFolder;
        else if (held != Held::none) {
            // With three rows and the focus on the last Remove, heldRow is 2. Once that model is
            // gone two rows are left, min(2, 1) picks row 1, and the changed count selects its
            // choose button. After a mere change of selection the count is equal and the same
            // button is held again.
            CustomModelRow* row = m_rows[std::min(heldRow, m_rows.size() - 1)];
            counterpart = held == Held::remove && m_rows.size() == oldRows ? row->removeButton() : row->chooseButton();
        }
        if (counterpart)
            counterpart->setFocus(Qt::OtherFocusReason);
        m_titles.remove(m_customSection);
        m_customSection->hide();
        // Hidden at once so that the two lists do not show together, but deleted only from the
        // event loop, as a control inside it may still be handling the event that led here.
        m_customSection->deleteLater();
    } else {
        m_column->addWidget(section);
    }
    m_customSection = section;
    m_titles.insert(section, QStringLiteral("Your models"));
    // The new buttons start enabled. During a download they have to be disabled like the ones they
    // replace.
    refreshTransfer();
}

QWidget* ModelPage::makeHubForm()
{
    m_hubForm = new QWidget;
    m_hubColumn = vbox(int(Ink::space12), m_hubForm);
    padRow(m_hubColumn);
    auto* pair = hbox(int(Ink::cardPadding));
    m_repo = new ModelPageField(QStringLiteral("Repo"), ModelPageModel::defaultRepository());
    m_variant = new ModelPageField(QStringLiteral("Variant"), QStringLiteral("small.en_217MB"));
    pair->addWidget(m_repo, 1, Qt::AlignTop);
    pair->addWidget(m_variant, 1, Qt::AlignTop);
    m_hubColumn->addLayout(pair);
    m_name = new ModelPageField(QStringLiteral("Display name (optional)"), QStringLiteral("Optional"));
    m_hubColumn->addWidget(m_name);
    // Filled before the connections below, from the model's own value, so field and model start
    // out equal.
    m_repo->edit()->setText(m_model->hfRepo);

    auto* actions = hbox(int(Ink::space12));
    m_addHub = new DownloadButton;
    actions->addWidget(m_addHub, 0, Qt::AlignVCenter);
    m_progress = new InkProgressBar(0, 40);
    m_progress->setMaximumWidth(progressBarMaxWidth);
    m_progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    actions->addWidget(m_progress, 1, Qt::AlignVCenter);
    // The progress bar is hidden most of the time this form is idle; the stretch takes up the free
    // width, leaving the button at the left.
    actions->addStretch();
    m_hubColumn->addLayout(actions);

    connect(m_repo->edit(), &QLineEdit::textEdited, this, [this](const QString& text) { m_model->hfRepo = text; });
    // Unlike the repository and the name, an edit of the variant runs refreshTransfer(), so that
    // the add button follows canAddHubModel() while the user types.
    connect(m_variant->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model->hfVariant = text;
        refreshTransfer();
    });
    connect(m_name->edit(), &QLineEdit::textEdited, this, [this](const QString& text) { m_model->hfName = text; });
    connect(m_addHub, &QAbstractButton::clicked, this, [this] { m_model->addHubModel(); });
    return new InkCard(m_hubForm);
}

QWidget* ModelPage::makeOnDisk()
{
    m_onDiskRow = new QWidget;
    auto* row = hbox(int(Ink::space12), m_onDiskRow);
    padRow(row);
    row->addWidget(new InkIconChip(QStringLiteral("internaldrive"), Ink::ink), 0, Qt::AlignTop);
    auto* texts = vbox(int(Ink::space8));
    texts->addWidget(new InkText(QStringLiteral("Whisper weights live in the folder below. Custom folders you add stay "
                                                "in place and are remembered by their path."),
        InkFont::mono11(), Ink::inkSecondary, true));
    // The path is read once, when the page is made, and shown with the home folder shortened. The
    // field is read-only but still lets the text be selected and copied.
    auto* path = new QLineEdit(abbreviatingHome(m_model->modelsFolder(), QDir::homePath()));
    path->setReadOnly(true);
    path->setFont(InkFont::mono11());
    path->setAccessibleName(QStringLiteral("Models folder"));
    // A long path would otherwise be scrolled to its end; the cursor at 0 shows its beginning.
    path->setCursorPosition(0);
    texts->addWidget(new InkFieldBackground(path));
    row->addLayout(texts, 1);
    m_show = new InkSecondaryButton(QStringLiteral("Show"));
    // With no models folder there is nothing to reveal, so the button is off from the start.
    m_show->setEnabled(!m_model->modelsFolder().isEmpty());
    row->addWidget(m_show, 0, Qt::AlignTop);
    connect(m_show, &QAbstractButton::clicked, this, [this] { m_model->revealModelsFolder(); });
    return new InkCard(m_onDiskRow);
}

QWidget* ModelPage::makeServerForm()
{
    m_serverForm = new QWidget;
    m_serverColumn = vbox(int(Ink::space12), m_serverForm);
    padRow(m_serverColumn);
    m_baseURL = new ModelPageField(QStringLiteral("Base URL"), AppSettings::kDefaultOpenAIBaseURL);
    m_serverModel = new ModelPageField(QStringLiteral("Model"), AppSettings::kDefaultOpenAIModel);
    m_key = new ModelPageField(QStringLiteral("API key"), QStringLiteral("sk-\u2026"), true);
    m_serverColumn->addWidget(m_baseURL);
    m_serverColumn->addWidget(m_serverModel);
    m_serverColumn->addWidget(m_key);
    // Every keystroke is stored, so a half-typed address is not refused: the transcriber's
    // sentence shows under the field while the stored one would fail.
    m_baseURLProblem = new InkErrorBanner(OpenAICompatibleTranscriber::invalidBaseURLMessage());
    // The banner goes directly below the address field: the field is at index 0, so the banner
    // enters at 1 and moves the model and key fields down.
    m_serverColumn->insertWidget(m_serverColumn->indexOf(m_baseURL) + 1, m_baseURLProblem);
    m_baseURL->edit()->setText(m_settings.openAIBaseURL());
    m_serverModel->edit()->setText(m_settings.openAIModel());
    refreshBaseURLProblem();

    // Only the user's edits write: filling a field from the store or the keyring writes nothing.
    connect(m_baseURL->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        m_settings.setOpenAIBaseURL(text);
        // The setter may store something other than the typed text, so the field is compared with
        // the store afterwards. Text of spaces alone counts as cleared and has the stored value
        // selected.
        showStoredValue(m_baseURL->edit(), m_settings.openAIBaseURL(), text.trimmed().isEmpty());
    });
    connect(m_serverModel->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        m_settings.setOpenAIModel(text);
        showStoredValue(m_serverModel->edit(), m_settings.openAIModel(), text.trimmed().isEmpty());
    });
    connect(m_key->edit(), &QLineEdit::textEdited, this, [this](const QString& text) { m_model->editAPIKey(text); });
    // Return ends the edit just as leaving the field does, while the keystrokes before it go to
    // editAPIKey().
    connect(m_key->edit(), &QLineEdit::returnPressed, m_model, &ModelPageModel::endKeyEdit);
    m_key->edit()->installEventFilter(this);
    return new InkCard(m_serverForm);
}

// Brings a field in line with the store while disturbing the user as little as possible. Equal
// text is left alone, because setText() would move the cursor to the end and drop the undo
// history.
void ModelPage::showStoredValue(QLineEdit* edit, const QString& stored, bool refilled)
{
    if (edit->text() != stored) {
        const int cursor = edit->cursorPosition();
        edit->setText(stored);
        // The cursor returns to where it was, limited to the new length: from position 12 in a
        // text that is now 9 long it lands at 9.
        edit->setCursorPosition(std::min<int>(cursor, int(stored.size())));
    }
    // A cleared field shows the default again, selected, so what is typed next replaces it
    // instead of landing in front of it. (The store's change signal may have put the text back
    // already.)
    if (refilled)
        edit->selectAll();
}

void ModelPage::refreshBaseURLProblem()
{
    if (m_baseURLProblem)
        m_baseURLProblem->setVisible(m_model->baseURLProblem().has_value());
}

// Runs at start and on each engine change. The four sections about local models and the server
// section exclude each other; the Engine section with its tiles is shown in both cases.
void ModelPage::refreshEngine()
{
    const bool local = m_settings.speechEngine() == SpeechEngineKind::onDevice;
    for (ModelEngineTile* tile : m_tiles)
        tile->setSelected(tile->kind() == m_settings.speechEngine());
    rebuildEngineSection();
    m_builtInSection->setVisible(local);
    m_customSection->setVisible(local);
    m_hubSection->setVisible(local);
    m_onDiskSection->setVisible(local);
    m_serverSection->setVisible(!local);
}

void ModelPage::placeAfterBuiltInModels(QWidget* section)
{
    // Widgets made now come last in the window's focus chain: the list's controls go back to
    // their place on the page, after the built-in models' last one, in page order.
    QWidget* before = nullptr;
    // The focus chain is a ring, so the walk ends when it is back at the section. It does not stop
    // at the first match: the last one found is the anchor for the new controls.
    for (QWidget* w = m_builtInSection->nextInFocusChain(); w != m_builtInSection; w = w->nextInFocusChain())
        if (m_builtInSection->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus))
            before = w;
    if (!before)
        return;
    for (QWidget* w : section->findChildren<QWidget*>()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            // Each control becomes the anchor for the next. For new controls A and B after the
            // anchor P, the calls are P to A and then A to B, which gives P, A, B.
            QWidget::setTabOrder(before, w);
            before = w;
        }
    }
}

// Has to be called while the control is still enabled, since disabling it is what makes Qt move
// the focus. A null pointer or a control without the focus is ignored, so callers can pass
// m_addFolder even when the list is empty.
void ModelPage::keepFocusNear(QWidget* disabling)
{
    if (!disabling || window()->focusWidget() != disabling)
        return;
    // The nearest control before it on the page that stays usable, taken without selecting its
    // text; none when every one before it waits too (a hub download holds the built-in models).
    // Qt would hand the focus on to the next control instead: past the waiting list or the hub
    // form's button that is the Repo field or the models folder's path, their text selected.
    const QWidget* content = m_column->parentWidget();
    // Walks backwards and gives up on leaving the page's content, so the focus does not land in
    // another part of the window.
    for (QWidget* w = disabling->previousInFocusChain(); w && w != disabling && content->isAncestorOf(w);
         w = w->previousInFocusChain()) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        // Being enabled now is not enough: refreshTransfer() moves the focus before it disables
        // the list. With the focus on the second row's Remove, that row's choose button and both
        // buttons of the first row are passed over too.
        const bool waits = std::any_of(m_rows.cbegin(), m_rows.cend(), [w](const CustomModelRow* row) {
            return row->isAncestorOf(w);
        }) || w == m_addFolder;
        if (waits && m_model->isDownloading())
            continue;
        w->setFocus(Qt::OtherFocusReason);
        return;
    }
    // No usable control was found, so the focus is given up instead of being passed on by Qt.
    disabling->clearFocus();
}

// Brings everything that depends on the transfer up to date: which buttons work, the progress bar,
// and where a failure is told. It runs for each progress step as well, so the parts below avoid
// doing again what is already done.
void ModelPage::refreshTransfer()
{
    // The constructor comes through here by way of rebuildCustomSection() before the hub form is
    // made.
    if (!m_addHub)
        return;
    const bool downloading = m_model->isDownloading();
    const bool canAdd = m_model->canAddHubModel();
    // Focus first, enabled state second: once a button is disabled Qt has already chosen the next
    // focus widget, and keepFocusNear() would find nothing to do.
    if (downloading) {
        for (CustomModelRow* row : m_rows) {
            keepFocusNear(row->chooseButton());
            keepFocusNear(row->removeButton());
        }
        keepFocusNear(m_addFolder);
    }
    if (!canAdd)
        keepFocusNear(m_addHub);
    for (CustomModelRow* row : m_rows) {
        row->chooseButton()->setEnabled(!downloading);
        row->removeButton()->setEnabled(!downloading);
    }
    if (m_addFolder)
        m_addFolder->setEnabled(!downloading);
    m_addHub->setEnabled(canAdd);
    m_addHub->setLooksEnabled(canAdd);
    const std::optional<double> fraction = m_model->transfer().fraction();
    // A download whose fraction is not known yet shows no bar, so the user does not see one
    // standing at 0.
    m_progress->setVisible(downloading && fraction.has_value());
    m_progress->setFraction(fraction.value_or(0));

    // A failure is told where its download was asked for: the form's (or a hub entry's) under
    // the form, a built-in row's under the picker's card, brought into view as the status line's
    // errors are.
    const std::optional<QString> message = m_model->transfer().message();
    const bool hubs = m_model->transferIsTheHubForms();
    const std::optional<QString> hubMessage = hubs ? message : std::nullopt;
    // The banner's accessible description holds the message it was made with. The banner is
    // dropped when that text differs or no message is left, and otherwise stays through repeated
    // refreshes.
    if (m_hubBanner && (!hubMessage || m_hubBanner->accessibleDescription() != *hubMessage)) {
        delete m_hubBanner;
        m_hubBanner = nullptr;
    }
    if (hubMessage && !m_hubBanner) {
        m_hubBanner = new InkErrorBanner(*hubMessage);
        m_hubBanner->setAccessibleDescription(*hubMessage);
        m_hubColumn->addWidget(m_hubBanner);
    }
    // The failure is identified by the transfer's generation and not by its text, so the same
    // sentence from a later generation is brought into view again.
    const std::optional<qint64> pickerFailure
        = message && !hubs ? std::optional<qint64>(m_model->transfer().generation()) : std::nullopt;
    if (pickerFailure && pickerFailure != m_revealedPickerFailure && isVisible())
        QTimer::singleShot(0, m_picker, [picker = QPointer<SpeechModelPicker>(m_picker)] {
            if (picker && picker->banner())
                revealInScrollArea(picker->banner());
        });
    // Remembered even as nullopt: later refreshes for the same failure do not scroll the page
    // again, and a cleared message resets the comparison.
    m_revealedPickerFailure = pickerFailure;
}

// The old line is deleted and a new one made for each change, as an error and a plain message are
// different kinds of widget.
void ModelPage::refreshStatus()
{
    delete m_statusView;
    m_statusView = nullptr;
    if (const auto& status = m_model->status()) {
        m_statusView = statusWidget(status->message, status->isError, InkFont::mono11());
        m_statusSlot->layout()->addWidget(m_statusView);
    }
    // A hidden slot takes no room in the column, nor the section spacing before it.
    m_statusSlot->setVisible(m_statusView != nullptr);
    // The line sits under the last section, below the fold from most of the page's buttons.
    if (m_statusView && m_model->status()->isError && isVisible()) {
        // A widget added to a page that is already visible is shown by its layout only later.
        // Showing it now lets the scroll aim at a visible line.
        m_statusView->show();
        revealInScrollArea(m_statusView);
    }
}

void ModelPage::refreshKeyStatus()
{
    delete m_keyStatusView;
    m_keyStatusView = nullptr;
    const ApiKeyStatusLine line = m_model->keyStatusLine();
    // Nothing is known about the key, so no line is shown; the one from before is already gone by
    // now.
    if (line.kind == ApiKeyStatusLine::Kind::unknown)
        return;
    m_keyStatusView = statusWidget(line.text, line.isError(), InkFont::label());
    // Appended at the end of the form, which is directly under the key, its last field.
    m_serverColumn->addWidget(m_keyStatusView);
}

// A cancelled choice is passed on as well, as the empty optional, so it is the model that decides
// what that means.
void ModelPage::addCoreMLFolder() { m_model->addCoreMLFolder(m_services.chooseFolder(this)); }

// Listed in page order. The Engine and custom model sections are replaced on rebuilds, so callers
// should ask again instead of keeping these pointers.
QList<SettingsSection*> ModelPage::sections() const
{
    return { m_engineSection, m_builtInSection, m_customSection, m_hubSection, m_onDiskSection, m_serverSection };
}

QList<SettingsSection*> ModelPage::visibleSections() const
{
    QList<SettingsSection*> shown;
    // isHidden() looks at the section's own flag, unlike isVisible(), so the answer is also right
    // while the page itself is not on screen.
    for (SettingsSection* section : sections())
        if (!section->isHidden())
            shown << section;
    return shown;
}

// A section that is not in the map, such as one already replaced, gives an empty title.
QString ModelPage::sectionTitle(SettingsSection* section) const { return m_titles.value(section); }

// Returns null when no tile stands for the kind.
ModelEngineTile* ModelPage::engineTile(SpeechEngineKind kind) const
{
    for (ModelEngineTile* tile : m_tiles)
        if (tile->kind() == kind)
            return tile;
    return nullptr;
}

} // namespace tolvane
