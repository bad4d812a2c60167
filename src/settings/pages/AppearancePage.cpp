/*
 * Builds the settings page for the theme, the look of the recording window and the default
 * annotation tool and color, along with the small widgets it is made of. A click on a card, tool
 * or swatch changes nothing on the widget itself: it calls a choose method, which writes to the
 * settings or to the session's markup. The settings' change signals then run refresh(), which sets
 * each selection from the stored values. The theme control stands apart, reading and writing the
 * settings through its own binding.
 */
#include "settings/pages/AppearancePage.h"

#include "app/AppSettings.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkPaint.h"
#include "design/InkSurfaces.h"
#include "design/InkSymbol.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/RetroHover.h"
#include "design/SettingsHighlight.h"
#include "overlay/LiveWaveform.h"
#include "session/SessionController.h"
#include "session/SessionMarkup.h"
#include "settings/AppearanceModel.h"
#include "settings/SettingsPageChrome.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane {

namespace {

QFont compactMono() { return monoFont(8); }

// One part of a preview row, left to right.
struct PreviewPart {
    // Decides which fields below count: square and bars need only size and color, a symbol also
    // its name in string, and a label both string and font.
    enum Kind { square, label, bars, symbol } kind;
    // Serves both as the part's share of the row's width and as the box it is painted into.
    QSizeF size;
    QString string; // the label, or the symbol's name
    QFont font;
    DynamicColor color;
};

// Returns the row for a style and sets spacing to the gap between its parts. Measuring and
// painting both call it with the same widget as device, so the width used for centring matches
// what is drawn. Change a part here and both follow.
std::vector<PreviewPart> previewParts(IslandStyle style, qreal& spacing, const QPaintDevice* device)
{
    // Labels have no fixed size: their width is the text's advance in the given font on this
    // device, so the row grows or shrinks with the font.
    const auto textPart = [device](const QString& text, const QFont& font, DynamicColor color) {
        const QFontMetricsF metrics(font, device);
        return PreviewPart { PreviewPart::label, { metrics.horizontalAdvance(text), metrics.height() }, text, font, color };
    };
    switch (style) {
    case IslandStyle::classic:
        spacing = Ink::space4;
        return {
            { PreviewPart::square, { 6, 6 }, {}, {}, Ink::recording },
            textPart(QStringLiteral("0:12"), InkFont::small(), Ink::inkSecondary),
            { PreviewPart::bars, { 56, 14 }, {}, {}, Ink::ink },
            textPart(QStringLiteral("1"), InkFont::small(), Ink::ink),
            { PreviewPart::symbol, { 9, 9 }, QStringLiteral("photo"), {}, Ink::inkSecondary },
        };
    case IslandStyle::compact:
        spacing = 3;
        return {
            { PreviewPart::square, { 5, 5 }, {}, {}, Ink::recording },
            textPart(QStringLiteral("0:12"), compactMono(), Ink::inkSecondary),
            { PreviewPart::bars, { 44, 11 }, {}, {}, Ink::ink },
            textPart(QStringLiteral("1"), compactMono(), Ink::ink),
        };
    case IslandStyle::minimal:
        // A single part has no gaps, so the value has no effect on the width; it is set so the
        // caller gets a defined result.
        spacing = 0;
        return { { PreviewPart::bars, { 96, 14 }, {}, {}, Ink::ink } };
    case IslandStyle::hidden:
        spacing = 0;
        return { { PreviewPart::symbol, { 16, 16 }, QStringLiteral("eye.slash"), {}, Ink::inkSecondary } };
    }
    // Reached only by a value that matches no case; spacing then keeps what the caller put in it,
    // and the empty list measures as zero width.
    return {};
}

} // namespace

// --- IslandStylePreview

IslandStylePreview::IslandStylePreview(IslandStyle style, QWidget* parent)
    : QWidget(parent), m_style(style)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(previewHeight);
    // The card behind handles the click; without this the preview would be a dead area in the
    // middle of it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Adds the parts' widths and one gap fewer than there are parts. For compact that is 5 + 44 plus
// the two labels' widths, and three gaps of 3, so 58 plus the labels.
qreal IslandStylePreview::contentWidth() const
{
    qreal spacing = 0;
    const auto parts = previewParts(m_style, spacing, this);
    qreal width = 0;
    for (const PreviewPart& part : parts)
        width += part.size.width();
    // The count is unsigned: without the max, an empty list would give 0 - 1, which wraps to a
    // huge number, instead of no gaps.
    return width + spacing * qreal(std::max<std::size_t>(parts.size(), 1) - 1);
}

// Rounded up, so the hinted width is not a fraction of a pixel short of the content.
QSize IslandStylePreview::sizeHint() const { return { int(std::ceil(contentWidth())), previewHeight }; }
// A zero minimum width keeps the preview from setting a lower limit on its card's width.
QSize IslandStylePreview::minimumSizeHint() const { return { 0, previewHeight }; }

void IslandStylePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal spacing = 0;
    const auto parts = previewParts(m_style, spacing, this);
    // Centres the row: minimal's 96 in a widget 200 wide starts at 52. In a widget narrower than
    // the row x is negative, and the row is cut equally at both ends.
    qreal x = (width() - contentWidth()) / 2;
    const qreal middle = previewHeight / 2.0;
    for (const PreviewPart& part : parts) {
        // Parts of different heights share one middle line, so each box starts half its own height
        // above it.
        const QRectF box(x, middle - part.size.height() / 2, part.size.width(), part.size.height());
        const QColor color = part.color.current();
        switch (part.kind) {
        case PreviewPart::square:
            painter.fillRect(box, color);
            break;
        case PreviewPart::label:
            InkPaint::plainText(painter, box, Qt::AlignCenter | Qt::TextSingleLine, part.string, part.font, color);
            break;
        case PreviewPart::bars:
            WaveformBars::paint(painter, box, AppearanceModel::previewLevels(), color);
            break;
        case PreviewPart::symbol:
            InkSymbol::paint(painter, box, part.string, color);
            break;
        }
        x += part.size.width() + spacing;
    }
}

// --- IslandStyleCard

IslandStyleCard::IslandStyleCard(IslandStyle style, QWidget* parent)
    : QAbstractButton(parent), m_style(style)
{
    m_content = new QWidget;
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::space8));
    m_radio = new InkRadio(false);
    column->addWidget(m_radio, 0, Qt::AlignLeft);
    m_preview = new IslandStylePreview(style);
    column->addWidget(m_preview);
    const QString name = AppearanceModel::islandStyleName(style);
    column->addWidget(new InkText(name, InkFont::rowTitle(), Ink::ink));
    auto* description = new InkText(AppearanceModel::islandStyleDescription(style), InkFont::mono11(), Ink::inkSecondary, true);
    description->setMinimumHeight(28);
    column->addWidget(description, 0, Qt::AlignTop);
    // Takes up spare height, so the radio, preview and texts stay at the top when the card is
    // taller than its content.
    column->addStretch(1);
    // Created once the column is full, because the loop below reaches only the descendants that
    // exist by then. A widget added later would take clicks away from the card.
    m_tile = new InkTile(m_content, false, true, this);
    // The tile keeps its hover; the clicks pass on to the card.
    for (QWidget* child : m_tile->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The card has no layout of its own, so the grid asks heightForWidth() only when this flag is
    // set. Without it a narrow card would keep the height of its size hint.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(name);
}

// Tile and radio must change together; the radio doubles as the card's record of the state, which
// isSelected() reads back.
void IslandStyleCard::setSelected(bool selected)
{
    m_tile->setSelected(selected);
    m_radio->setSelected(selected);
}

bool IslandStyleCard::isSelected() const { return m_radio->isSelected(); }

QSize IslandStyleCard::sizeHint() const { return m_tile->sizeHint(); }
QSize IslandStyleCard::minimumSizeHint() const { return { 10, m_tile->minimumSizeHint().height() }; }

// Takes the tile's frame as the difference between the two size hints, asks the content for its
// height at the width left inside, then adds the frame back. If the tile's hint were 24 larger
// each way, a width of 200 would ask the content about 176 and add 24 to the answer. This holds
// only while the frame is the same at every width.
int IslandStyleCard::heightForWidth(int width) const
{
    const QSize extra = m_tile->sizeHint() - m_content->sizeHint();
    const int content = m_content->hasHeightForWidth() ? m_content->heightForWidth(width - extra.width())
                                                       : m_content->sizeHint().height();
    return std::max(content + extra.height(), m_tile->minimumSizeHint().height());
}

// QAbstractButton leaves paintEvent pure virtual, so it has to be defined; the tile, a child
// widget, does the drawing.
void IslandStyleCard::paintEvent(QPaintEvent*) { }

void IslandStyleCard::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // With no layout on the card, nothing else makes the tile follow its size.
    m_tile->setGeometry(rect());
}

// --- AppearanceToolButton

AppearanceToolButton::AppearanceToolButton(AnnotationTool tool, QWidget* parent)
    : QAbstractButton(parent), m_tool(tool)
{
    setFixedSize(36, 28);
    const QString name = AppearanceModel::toolName(tool);
    setToolTip(name);
    setAccessibleName(name);
    RetroHover::Options options;
    options.shape = HoverShape::roundedRectangle(Ink::controlRadius);
    options.tint = Ink::hoverWash;
    // Kept because setSelected() changes the tint later.
    m_hover = RetroHover::attach(this, options);
}

// Returns early when nothing changes, so refresh() can call it on every button without causing
// repaints. The selected state is also given as an accessible description, since the fill alone
// tells a screen reader nothing.
void AppearanceToolButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    m_hover->setTint(selected ? Ink::primaryHoverWash : Ink::hoverWash);
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

void AppearanceToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(rect());
    InkPaint::fill(painter, face, Ink::controlRadius, (m_selected ? Ink::buttonFill : Ink::paper).current());
    InkPaint::strokeInside(painter, face, Ink::controlRadius, Ink::lineWidth, Ink::border.current());
    // The symbol's square follows the title font's height. A height of 18 on the 36 by 28 face
    // puts its corner at 9, 5.
    const qreal side = QFontMetricsF(InkFont::title()).height();
    const QRectF symbol(face.center().x() - side / 2, face.center().y() - side / 2, side, side);
    InkSymbol::paint(painter, symbol, AppearanceModel::toolSymbol(m_tool),
        (m_selected ? Ink::buttonLabel : Ink::ink).current());
}

// --- AppearanceColorSwatch

AppearanceColorSwatch::AppearanceColorSwatch(const InkColor& color, QWidget* parent)
    : QAbstractButton(parent), m_color(color)
{
    setFixedSize(28, 28);
    setToolTip(color.name);
    setAccessibleName(color.name);
    RetroHover::Options options;
    options.shape = HoverShape::circle();
    options.tint = Ink::hoverWash;
    RetroHover::attach(this, options);
}

void AppearanceColorSwatch::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

// Selection shows only in the ring's radius; the disc keeps its size and color.
void AppearanceColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Goes through QRectF for the true middle: 28 pixels give 14, where the integer QRect would
    // give 13 and shift the circles off centre.
    const QPointF centre = QRectF(rect()).center();
    painter.setPen(Qt::NoPen);
    // fromRgbF takes fractions from 0 to 1, so the color's components must be in that range, not 0
    // to 255.
    painter.setBrush(QColor::fromRgbF(float(m_color.red), float(m_color.green), float(m_color.blue)));
    painter.drawEllipse(centre, disc / 2, disc / 2);
    // The ring's outline lies inside its circle.
    const qreal radius = (m_selected ? selectedRing : ring) / 2 - Ink::lineWidth / 2;
    painter.setPen(QPen(Ink::ink.current(), Ink::lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
}

// --- AppearancePage

AppearancePage::AppearancePage(AppSettings& settings, SessionController* session, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_session(session)
{
    setObjectName(QStringLiteral("appearancePage"));
    // The binding's functions copy this pointer and run long after the constructor, so the
    // settings must outlive the page.
    AppSettings* store = &settings;

    auto* themeBox = new QWidget;
    auto* themeLayout = new QVBoxLayout(themeBox);
    themeLayout->setContentsMargins(int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH),
        int(Ink::rowPaddingV));
    // The binding is given appearanceChanged itself, which is why that signal is absent from the
    // list connected to refresh().
    themeLayout->addWidget(new InkAppearanceSegment(Binding<AppAppearance>(
        store, [store] { return store->appearance(); }, [store](const AppAppearance& value) { store->setAppearance(value); },
        &AppSettings::appearanceChanged)));

    auto* cards = new QWidget;
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(int(Ink::cardPadding));
    for (IslandStyle style : allCases<IslandStyle>()) {
        auto* card = new IslandStyleCard(style);
        // The enum's value is both the slot in m_cards and the place in the two-column grid: value
        // 3 goes to row 1, column 1. The values must therefore run from 0 without gaps and fit the
        // array.
        const int index = int(style);
        m_cards[std::size_t(index)] = card;
        grid->addWidget(card, index / 2, index % 2);
        connect(card, &QAbstractButton::clicked, this, [this, style] { chooseIslandStyle(style); });
    }
    // Equal stretch shares spare width evenly between the two columns, whatever the cards contain.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    const auto labelledRow = [](const QString& label, const QList<QWidget*>& buttons) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH),
            int(Ink::rowPaddingV));
        column->setSpacing(int(Ink::space8));
        column->addWidget(new InkText(label, InkFont::label(), Ink::inkSecondary));
        auto* row = new QHBoxLayout;
        row->setSpacing(int(Ink::space8));
        for (QWidget* button : buttons)
            row->addWidget(button, 0, Qt::AlignVCenter);
        // Takes the spare width, so the buttons stay together on the left.
        row->addStretch(1);
        column->addLayout(row);
        return box;
    };
    QList<QWidget*> toolButtons;
    for (AnnotationTool tool : AnnotationTools::allCases()) {
        auto* button = new AppearanceToolButton(tool);
        // Indexed by the tool's value, as with the cards. refresh() visits every slot without a
        // null check, so each must be filled before it first runs.
        m_tools[std::size_t(tool)] = button;
        toolButtons.append(button);
        connect(button, &QAbstractButton::clicked, this, [this, tool] { chooseTool(tool); });
    }
    QList<QWidget*> colorButtons;
    for (const InkColor& color : InkColor::palette()) {
        auto* swatch = new AppearanceColorSwatch(color);
        m_swatches.append(swatch);
        colorButtons.append(swatch);
        // Copies the color into the handler, so a click does not depend on the palette's list
        // still being there.
        connect(swatch, &QAbstractButton::clicked, this, [this, color] { chooseColor(color); });
    }
    auto* defaults = new QWidget;
    auto* defaultsColumn = new QVBoxLayout(defaults);
    defaultsColumn->setContentsMargins(0, 0, 0, 0);
    defaultsColumn->setSpacing(0);
    QWidget* toolRow = labelledRow(QStringLiteral("Tool"), toolButtons);
    // This name is separate from the visible label "Tool"; changing one leaves the other as it
    // was.
    SettingsRowHighlight::markBlock(toolRow, QStringLiteral("Annotation tool"));
    defaultsColumn->addWidget(toolRow);
    defaultsColumn->addWidget(new InkDivider(0));
    QWidget* colorRow = labelledRow(QStringLiteral("Color"), colorButtons);
    SettingsRowHighlight::markBlock(colorRow, QStringLiteral("Annotation color"));
    defaultsColumn->addWidget(colorRow);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::sectionSpacing));
    column->addWidget(new SettingsSection(QStringLiteral("Theme"), QStringLiteral("Also cycles from the tray icon as theme: …"),
        new InkCard(themeBox)));
    column->addWidget(new SettingsSection(QStringLiteral("Recording window"),
        QStringLiteral("The tray icon shows the same shortcut under Start Session."), cards));
    // The single space is a placeholder caption; refresh() puts in the real text before the
    // constructor ends.
    auto* defaultsSection = new SettingsSection(QStringLiteral("Defaults"), QStringLiteral(" "), new InkCard(defaults));
    // The cast is not checked at run time, so the section's header must really be an
    // InkSectionHeader.
    m_footer = static_cast<InkSectionHeader*>(defaultsSection->headerWidget())->captionText();
    column->addWidget(defaultsSection);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPageStack(QStringLiteral("Appearance"),
        QStringLiteral("Theme, floating island, and Shift-drag defaults. Recording shortcuts live in General."), content));

    // The list compiles only while these signals share one signature; one with other parameters
    // needs its own connect. The two key signals are here because the footer is made from those
    // keys.
    for (auto changed : { &AppSettings::islandStyleChanged, &AppSettings::defaultToolChanged,
             &AppSettings::defaultColorNameChanged, &AppSettings::screenshotKeyChanged, &AppSettings::annotateKeyChanged })
        connect(&settings, changed, this, &AppearancePage::refresh);
    // Signals report only later changes, so the first state is set by hand. It must come last,
    // once the cards, buttons, swatches and m_footer exist.
    refresh();
}

// Stores the style before telling the session, so a session that reads the setting in response
// finds the new one. The session may be null.
void AppearancePage::chooseIslandStyle(IslandStyle style)
{
    m_settings.setIslandStyle(style);
    if (m_session)
        m_session->islandStyleChanged();
}

// A session can be present while its markup() is null; that case also goes to the store.
void AppearancePage::chooseTool(AnnotationTool tool)
{
    // The session stores it as the default; with no session the store takes it directly.
    if (SessionMarkup* markup = m_session ? m_session->markup() : nullptr)
        markup->setTool(tool);
    else
        m_settings.setDefaultTool(tool);
}

// Takes the same two routes as chooseTool(), with the whole color passed on rather than its name.
void AppearancePage::chooseColor(const InkColor& color)
{
    if (SessionMarkup* markup = m_session ? m_session->markup() : nullptr)
        markup->setColor(color);
    else
        m_settings.setDefaultColor(color);
}

// Reads everything again whichever signal fired, so it can run at any time and in any number after
// construction.
void AppearancePage::refresh()
{
    for (IslandStyleCard* card : m_cards)
        card->setSelected(card->style() == m_settings.islandStyle());
    for (AppearanceToolButton* button : m_tools)
        button->setSelected(button->tool() == m_settings.defaultTool());
    // Colors are matched by name, not by their components. A stored name that is not in the
    // palette leaves every swatch unselected.
    for (AppearanceColorSwatch* swatch : m_swatches)
        swatch->setSelected(swatch->color().name == m_settings.defaultColorName());
    m_footer->setText(AppearanceModel::defaultsFooter(m_settings.screenshotKey(), m_settings.annotateKey()));
}

} // namespace tolvane
