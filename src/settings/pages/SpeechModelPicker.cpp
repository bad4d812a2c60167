/*
 * Shows the speech model catalogue as a card of rows where a model can be chosen, downloaded or
 * deleted. A row hands its clicks to the shared SpeechModelPickerModel; when that emits changed,
 * SpeechModelPicker::refresh() has each row read its state again and then updates the error
 * banner. A row's texts, badges and meters are fixed when it is built, and only its selection,
 * enabled state and action area follow the model. The picker holds the model and the rows refer to
 * it, so a row cannot be used without it.
 */
#include "settings/pages/SpeechModelPicker.h"

#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkMeters.h"
#include "design/InkPaint.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkSymbol.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "speech/ModelTransfer.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tolvane {

namespace {

// One line that shrinks its font down to 0.85 of its size before it truncates.
class ShrinkingLine final : public QWidget {
public:
    ShrinkingLine(const QString& text, const QFont& font, DynamicColor color, QWidget* parent = nullptr)
        : QWidget(parent), m_text(text), m_font(font), m_color(color)
    {
        // The text is painted by hand, so assistive tools can learn it only through this name.
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Measured at the full font size and rounded up, so a line given its hint never shrinks: an
    // advance of 120.3 asks for 121.
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(m_font, this);
        return { int(std::ceil(fm.horizontalAdvance(m_text))), int(std::ceil(fm.height())) };
    }
    // Zero width lets a layout squeeze the line below its text. The height stays that of the full
    // font, so the row does not change height as the text shrinks.
    QSize minimumSizeHint() const override { return { 0, sizeHint().height() }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QFont font = m_font;
        const qreal full = QFontMetricsF(m_font, this).horizontalAdvance(m_text);
        if (full > width() && full > 0) {
            // Example: a text 200 wide in 180 gets a scale of 0.9 and about fits. In 150 the ratio
            // is 0.75, so the scale stops at 0.85, the text is still about 170 wide, and the next
            // step cuts it.
            const qreal scale = std::max(0.85, width() / full);
            setFontSizePx(font, fontPixels(m_font) * scale, this);
        }
        // Measured again with the reduced font; text that fits comes back unchanged.
        const QString shown = QFontMetricsF(font, this).elidedText(m_text, Qt::ElideRight, width());
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        InkPaint::plainText(painter, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown, font,
            m_color.current());
    }

private:
    qreal fontPixels(const QFont& font) const
    {
        // pixelSize() is -1 for a font set in points, which is then converted at 72 points to the
        // inch: 9 points at 96 dpi make 12 pixels.
        return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * logicalDpiY() / 72.0;
    }
    QString m_text;
    QFont m_font;
    DynamicColor m_color;
};

// A symbol of the symbol table as a glyph of a font's size, tinted.
class SymbolGlyph final : public QWidget {
public:
    SymbolGlyph(const QString& name, const QFont& font, DynamicColor tint, QWidget* parent = nullptr)
        : QWidget(parent), m_name(name), m_tint(tint)
    {
        // The side is the font's ascent rounded up, which ties the glyph to the height of the text
        // and not to its full line height.
        const int side = int(std::ceil(QFontMetricsF(font, this).ascent()));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        InkSymbol::paint(painter, QRectF(rect()), m_name, m_tint.current());
    }

private:
    QString m_name;
    DynamicColor m_tint;
};

// With a parent, the layout is installed on that widget. Without one, the caller must add it to
// another layout, which then takes ownership; vbox() works the same way.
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

QWidget* languagesLine(const SpeechModelChoice& row)
{
    auto* line = new QWidget;
    auto* layout = hbox(4, line);
    QFont flagFont;
    flagFont.setPixelSize(12);
    for (const QString& flag : row.languageFlagEmojis) {
        auto* text = new InkText(flag, flagFont, Ink::ink);
        text->setAccessibleName(QString());
        layout->addWidget(text, 0, Qt::AlignVCenter);
    }
    // A count of 3 adds "+3" after the flags, and a count below 1 adds nothing.
    if (row.languageOverflowCount >= 1)
        layout->addWidget(new InkText(QStringLiteral("+%1").arg(row.languageOverflowCount), InkFont::mono11(),
                              Ink::inkSecondary),
            0, Qt::AlignVCenter);
    layout->addWidget(new InkText(row.languages, InkFont::mono11(), Ink::inkSecondary), 0, Qt::AlignVCenter);
    layout->addStretch();
    line->setToolTip(row.languageTooltip);
    line->setAccessibleName(row.languageTooltip);
    return line;
}

} // namespace

SpeechModelRowView::SpeechModelRowView(SpeechModelPickerModel& model, const SpeechModelChoice& row, QWidget* parent)
    : QAbstractButton(parent)
    , m_model(model)
    , m_row(row)
{
    setCheckable(true);
    // The row can be reached with Tab, but clicking it does not move the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(row.title);
    setAccessibleDescription(SpeechModelPickerModel::detailLine(row));

    auto* tile = hbox(int(Ink::space12), this);
    tile->setContentsMargins(int(Ink::rowPaddingH), int(Ink::space12), int(Ink::rowPaddingH), int(Ink::space12));
    auto* radioColumn = vbox(0);
    radioColumn->setContentsMargins(0, 2, 0, 0);
    m_radio = new InkRadio(false);
    radioColumn->addWidget(m_radio);
    // The stretch keeps the radio at the top when the text column is taller.
    radioColumn->addStretch();
    tile->addLayout(radioColumn);

    auto* column = vbox(int(Ink::space8));
    tile->addLayout(column, 1);

    const SpeechModelRowFlags flags = m_model.flags(row);
    auto* titleLine = hbox(int(Ink::space8));
    titleLine->addWidget(new InkText(row.title, InkFont::rowTitle(), Ink::ink, true), 0, Qt::AlignTop);
    if (flags.isDefault)
        titleLine->addWidget(new InkBadge(QStringLiteral("Default")), 0, Qt::AlignTop);
    if (row.appleSiliconOnly)
        titleLine->addWidget(new InkBadge(QStringLiteral("Apple Silicon")), 0, Qt::AlignTop);
    titleLine->addStretch();
    column->addLayout(titleLine);

    column->addWidget(new ShrinkingLine(row.variant, InkFont::mono11(), Ink::inkSecondary));
    column->addWidget(languagesLine(row));
    column->addWidget(new InkText(SpeechModelPickerModel::detailLine(row), InkFont::mono11(), Ink::inkSecondary, true));

    // Decided once, while the row is built. An unavailable row gets no action slot, and that null
    // slot is what makes rebuildActionArea() return early.
    if (flags.available) {
        const auto meters = SpeechModelPickerModel::meters(row);
        if (!meters.empty()) {
            auto* meterColumn = vbox(int(Ink::space4));
            meterColumn->setContentsMargins(0, 2, 0, 0);
            for (const SpeechModelMeter& meter : meters)
                meterColumn->addWidget(new InkSegmentMeter(meter.label, meter.fraction, meter.emphasized, meter.segments));
            column->addLayout(meterColumn);
        }
        m_actionSlot = vbox(0);
        column->addLayout(m_actionSlot);
    } else {
        column->addWidget(new InkText(SpeechModelPickerModel::unavailableText(), InkFont::mono11(), Ink::inkSecondary, true));
        // The whole tile as one layer, so overlapping parts do not show through each other.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(SpeechModelPickerModel::unavailableOpacity);
        setGraphicsEffect(dim);
    }

    // The row only passes the choice on; its radio changes when refresh() reads the flags back.
    connect(this, &QAbstractButton::clicked, this, [this] { m_model.chooseModel(m_row); });
    // Must come after the radio and the action slot are in place, as refresh() uses both.
    refresh();
}

// Reads the effect itself and not a stored flag; a row without an effect, or with it disabled,
// counts as fully opaque.
qreal SpeechModelRowView::paintedOpacity() const
{
    const auto* dim = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    return dim && dim->isEnabled() ? dim->opacity() : 1.0;
}

void SpeechModelRowView::refresh()
{
    const SpeechModelRowFlags flags = m_model.flags(m_row);
    m_radio->setSelected(flags.selected);
    // setChecked() does not emit clicked, so mirroring the selection here cannot call
    // chooseModel() again.
    setChecked(flags.selected);
    setEnabled(m_model.isEnabled(m_row));
    const SpeechModelRowAction action = m_model.action(m_row);
    // The area is rebuilt only when the action changes, so progress updates keep the same bar and
    // text. The null test forces the first build even if the action equals the initial value of
    // m_action.
    if (action != m_action || !m_actionArea) {
        m_action = action;
        rebuildActionArea();
    }
    if (m_progressBar) {
        // progress() takes no row: the row's action decides whether it has a bar to show the
        // value. With no progress known the bar stands at 0.
        const double fraction = m_model.progress().value_or(0);
        m_progressBar->setFraction(fraction);
        m_progressText->setText(SpeechModelPickerModel::progressLabel(fraction));
    }
}

void SpeechModelRowView::rebuildActionArea()
{
    if (!m_actionSlot)
        return;
    // Deleting the area takes its children with it and removes it from the slot's layout. The
    // three pointers into it would dangle, so they are cleared before the switch sets those the
    // new action needs.
    delete m_actionArea;
    m_actionArea = new QWidget;
    m_actionButton = nullptr;
    m_progressBar = nullptr;
    m_progressText = nullptr;
    switch (m_action) {
    case SpeechModelRowAction::none:
        break;
    case SpeechModelRowAction::progress: {
        auto* layout = vbox(int(Ink::space4), m_actionArea);
        // The zero lasts only a moment: refresh() sets the real fraction right after this method
        // returns.
        m_progressBar = new InkProgressBar(0, 40);
        m_progressText = new InkText(SpeechModelPickerModel::progressLabel(0), InkFont::button(), Ink::inkSecondary);
        layout->addWidget(m_progressBar);
        layout->addWidget(m_progressText);
        break;
    }
    case SpeechModelRowAction::onDisk: {
        auto* layout = hbox(int(Ink::space8), m_actionArea);
        layout->addWidget(new SymbolGlyph(QStringLiteral("checkmark"), InkFont::small(), Ink::success), 0, Qt::AlignVCenter);
        layout->addWidget(new InkText(QStringLiteral("On disk"), InkFont::button(), Ink::ink), 0, Qt::AlignVCenter);
        layout->addStretch();
        m_actionButton = new InkSecondaryButton(QStringLiteral("Delete"));
        // The button handles its own mouse press, so a click on it does not also count as a click
        // on the row.
        connect(m_actionButton, &QAbstractButton::clicked, this, [this] { m_model.deleteModel(m_row); });
        layout->addWidget(m_actionButton, 0, Qt::AlignVCenter);
        break;
    }
    case SpeechModelRowAction::download: {
        auto* layout = hbox(0, m_actionArea);
        layout->addStretch();
        m_actionButton = new InkSecondaryButton(SpeechModelPickerModel::downloadLabel(m_row));
        connect(m_actionButton, &QAbstractButton::clicked, this, [this] { m_model.downloadModel(m_row); });
        layout->addWidget(m_actionButton, 0, Qt::AlignVCenter);
        break;
    }
    }
    // The none case creates no layout, hence the test. The helpers set all margins to zero, so the
    // gap above the area is added here for the other cases.
    if (QLayout* layout = m_actionArea->layout())
        layout->setContentsMargins(0, int(Ink::space4), 0, 0);
    m_actionSlot->addWidget(m_actionArea);
    // Hidden, the empty area claims no height of its own in the row.
    m_actionArea->setVisible(m_action != SpeechModelRowAction::none);
}

SpeechModelPicker::SpeechModelPicker(AppSettings& settings, ModelTransfer& transfer, QWidget* parent)
    : QWidget(parent)
    , m_model(settings, transfer)
    , m_transfer(transfer)
{
    m_layout = vbox(int(Ink::space12), this);
    auto* list = new QWidget;
    auto* column = vbox(0, list);
    const auto& catalogue = m_model.rows();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        auto* row = new SpeechModelRowView(m_model, catalogue[i]);
        m_rows << row;
        column->addWidget(row);
        // Dividers go between rows only: three rows get two.
        if (i + 1 < catalogue.size())
            column->addWidget(new InkDivider(Ink::rowPaddingH));
    }
    m_layout->addWidget(new InkCard(list));
    if (!isAppleSilicon) {
        m_note = new InkText(SpeechModelPickerModel::parakeetNote(), InkFont::mono11(), Ink::inkSecondary, true);
        m_layout->addWidget(m_note);
    }
    connect(&m_model, &SpeechModelPickerModel::changed, this, &SpeechModelPicker::refresh);
    // Each row has already refreshed itself in its constructor. This call is needed for the
    // banner, which would otherwise wait for the next change to show a message already present.
    refresh();
}

// Returns the first row with that variant, or null if there is none, so callers must check the
// result.
SpeechModelRowView* SpeechModelPicker::rowFor(const QString& variant) const
{
    for (auto* row : m_rows)
        if (row->row().variant == variant)
            return row;
    return nullptr;
}

void SpeechModelPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A model downloaded or deleted elsewhere shows up the next time the list is shown.
    m_model.refreshInstalled();
}

void SpeechModelPicker::refresh()
{
    for (auto* row : m_rows)
        row->refresh();
    const std::optional<QString> message = m_transfer.message();
    // Leaves the banner alone while the message is the same, so frequent changes such as download
    // progress do not rebuild it. The second test also requires a banner to exist exactly when
    // there is a message.
    if (message == m_bannerMessage && bool(m_banner) == bool(message))
        return;
    delete m_banner;
    // Cleared at once, since without a message no new banner replaces the deleted one.
    m_banner = nullptr;
    m_bannerMessage = message;
    if (message) {
        m_banner = new InkErrorBanner(*message);
        m_layout->addWidget(m_banner);
        // A child added to a parent already on screen starts out hidden, so the banner is shown
        // explicitly.
        m_banner->show();
    }
}

} // namespace tolvane
