/*
 * Builds the Sound settings page from rows bound to the AppSettings store and keeps its widgets in
 * step with that store. Edits reach the store through the bindings or selectTheme(), and its
 * change signals drive reflectTones() and reflectTheme(), so a change made elsewhere shows here
 * too. The device list is read when the page is shown, not while it is built. The settings object
 * must outlive the page, which keeps a reference to it and hands its address to the bindings.
 */
#include "settings/pages/SoundPage.h"

#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "design/DesignTokens.h"
#include "design/InkMenuPicker.h"
#include "design/InkRows.h"
#include "design/InkSliders.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/SettingsHighlight.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPageChrome.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace tolvane {

namespace {

// Used both for the opacity a card reports and for the effect that draws it, so the two agree.
constexpr qreal dimmedOpacity = 0.55;

struct ThemeText {
    SoundTheme theme;
    const char* name;
    const char* description;
};

// The enum value, not the position in this table, decides a card's grid cell and its slot in
// m_cards. That array has four slots, so each value must lie between 0 and 3.
constexpr ThemeText themeTexts[] = {
    { SoundTheme::classic, "Classic", "Low blips. Start rises, and a spoken stop falls." },
    { SoundTheme::soft, "Soft", "The same shape, rounder and a little quieter." },
    { SoundTheme::click, "Click", "Short dry ticks." },
    { SoundTheme::deep, "Deep", "Slower bass tones." },
};

// The result always has at least one entry: "System default" comes first even when no devices are
// given, as in the page's constructor.
QList<InkMenuPicker::Option> deviceOptions(const std::vector<AudioInputDevice>& devices)
{
    QList<InkMenuPicker::Option> options { { QVariant(QString()), QStringLiteral("System default") } };
    for (const AudioInputDevice& device : devices)
        options.append({ QVariant(device.id), device.name });
    return options;
}

} // namespace

// --- SoundThemeCard

SoundThemeCard::SoundThemeCard(SoundTheme theme, const QString& name, const QString& description, QWidget* parent)
    : QAbstractButton(parent), m_theme(theme)
{
    auto* content = new QWidget;
    m_content = content;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(Ink::space12));
    m_radio = new InkRadio(false);
    row->addWidget(m_radio, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(int(Ink::labelSpacing));
    texts->addWidget(new InkText(name, InkFont::rowTitle(), Ink::ink));
    texts->addWidget(new InkText(description, InkFont::mono11(), Ink::inkSecondary, true));
    row->addLayout(texts, 1);
    m_tile = new InkTile(content, false, true, this);
    // The tile keeps its hover; the clicks it leaves pass on to the card.
    for (QWidget* child : m_tile->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The card has no layout of its own, since resizeEvent() places the tile by hand. The height
    // its wrapped text needs therefore has to reach the parent layout through heightForWidth().
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(name);
    // A click only emits clicked and toggles nothing here. The selected look comes from the store
    // by way of reflectTheme().
    setCheckable(false);
}

// Tile and radio must change together, because isSelected() reads only the radio.
void SoundThemeCard::setSelected(bool selected)
{
    m_tile->setSelected(selected);
    m_radio->setSelected(selected);
}

bool SoundThemeCard::isSelected() const { return m_radio->isSelected(); }

// Besides fading, this disables the card, so while tones are off a click can neither change the
// theme nor start a preview. The widget owns its graphics effect and deletes the old one when
// another, or null, is set, so repeated calls leave none behind.
void SoundThemeCard::setDimmed(bool dimmed)
{
    m_opacity = dimmed ? dimmedOpacity : 1.0;
    setEnabled(!dimmed);
    m_tile->setHoverable(!dimmed);
    // The effect only while dimmed: at full opacity the tile draws as it is.
    if (dimmed) {
        auto* effect = new QGraphicsOpacityEffect;
        effect->setOpacity(dimmedOpacity);
        m_tile->setGraphicsEffect(effect);
    } else {
        m_tile->setGraphicsEffect(nullptr);
    }
    update();
    m_tile->update();
}

QSize SoundThemeCard::sizeHint() const { return m_tile->sizeHint(); }
QSize SoundThemeCard::minimumSizeHint() const { return m_tile->minimumSizeHint(); }
// Example: with a tile hint of 300×80 and a content hint of 260×50, the extra is 40×30. At width
// 240 the content is asked for its height at 200; if it answers 64, the card needs 94, unless the
// tile's minimum height is larger.
int SoundThemeCard::heightForWidth(int width) const
{
    // The tile adds its padding (and shadow room) around the content; the wrapped description
    // sets the content's height.
    const QSize extra = m_tile->sizeHint() - m_content->sizeHint();
    const int content = m_content->hasHeightForWidth() ? m_content->heightForWidth(width - extra.width())
                                                       : m_content->sizeHint().height();
    return std::max(content + extra.height(), m_tile->minimumSizeHint().height());
}

// QAbstractButton leaves paintEvent() pure virtual, so an override is required. It stays empty
// because the tile, a child widget, does the drawing.
void SoundThemeCard::paintEvent(QPaintEvent*) { }

void SoundThemeCard::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    m_tile->setGeometry(rect());
}

// --- SoundPage

SessionTones::Preview& SoundPage::sharedPreview()
{
    // Static, so the preview outlives the page object that started it and a page built later gets
    // the same one.
    static SessionTones::Preview preview;
    return preview;
}

SoundPage::SoundPage(AppSettings& settings, Services services, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_services(std::move(services))
{
    setObjectName(QStringLiteral("soundPage"));
    // The rest of the class uses the three services without checking them, so each empty one is
    // filled in before any widget is built.
    if (!m_services.devices)
        m_services.devices = [] { return AudioInputDevice::knownInputDevices(); };
    if (!m_services.preview)
        m_services.preview = &sharedPreview();
    // Captures the settings and not the page, so the function does not depend on the page still
    // existing. Enabled state, volume and theme are read again for each tone, so a change between
    // two tones applies to the next.
    if (!m_services.playTone)
        m_services.playTone = [&settings](int tone) {
            SessionTones::play(tone,
                { .enabled = settings.soundEnabled(), .volume = settings.soundVolume(), .theme = settings.soundTheme() });
        };
    // The bindings capture these two pointers by value, because they run long after the
    // constructor's locals are gone.
    AppSettings* store = &settings;
    UserDefaults* defaults = &settings.defaults();

    auto* microphone = new QWidget;
    auto* micColumn = new QVBoxLayout(microphone);
    micColumn->setContentsMargins(0, 0, 0, 0);
    micColumn->setSpacing(0);
    // Starts with the default entry alone. showEvent() brings in the real devices through
    // refreshDevices().
    m_picker = new InkMenuPicker(QStringLiteral("Input"),
        Binding<QVariant>(
            store, [store] { return QVariant(store->inputDeviceUID()); },
            [store, defaults](const QVariant& value) {
                // The same value goes to two places: the store, which the binding reads back, and
                // the defaults under this setting's key. The two toggles below do likewise.
                const QString uid = value.toString();
                store->setInputDeviceUID(uid);
                defaults->set(SettingsKeys::inputDeviceUID, uid);
            },
            &AppSettings::inputDeviceUIDChanged),
        deviceOptions({}));
    micColumn->addWidget(new InkSettingRow(QStringLiteral("Input"), std::nullopt, m_picker));
    m_raise = new InkToggleRow(QStringLiteral("Raise the input level"),
        QStringLiteral("Turns a quiet microphone up when the device allows it."),
        Binding<bool>(
            store, [store] { return store->raiseInputVolume(); },
            [store, defaults](const bool& on) {
                store->setRaiseInputVolume(on);
                defaults->set(SettingsKeys::raiseInputVolume, on);
            },
            &AppSettings::raiseInputVolumeChanged));
    micColumn->addWidget(m_raise);

    auto* effects = new QWidget;
    auto* fxColumn = new QVBoxLayout(effects);
    fxColumn->setContentsMargins(0, 0, 0, 0);
    fxColumn->setSpacing(0);
    m_tones = new InkToggleRow(QStringLiteral("Play session tones"),
        QStringLiteral("A tone when a session starts, a capture lands, and a session stops."),
        Binding<bool>(
            store, [store] { return store->soundEnabled(); },
            [store, defaults](const bool& on) {
                store->setSoundEnabled(on);
                defaults->set(SettingsKeys::soundEnabled, on);
            },
            &AppSettings::soundEnabledChanged));
    fxColumn->addWidget(m_tones);

    auto* volume = new QWidget;
    SettingsRowHighlight::markBlock(volume, QStringLiteral("Volume"));
    auto* volumeColumn = new QVBoxLayout(volume);
    volumeColumn->setContentsMargins(int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH),
        int(Ink::rowPaddingV));
    volumeColumn->setSpacing(int(Ink::space8));
    m_volumeTitle = new InkText(QStringLiteral("Volume"), InkFont::rowTitle(), Ink::ink);
    volumeColumn->addWidget(m_volumeTitle);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(int(Ink::space12));
    sliderRow->addWidget(new InkText(QStringLiteral("▁"), InkFont::label(), Ink::inkSecondary), 0, Qt::AlignVCenter);
    // The slider runs from 0 to 1 and passes soundVolume() through unscaled in both directions.
    m_slider = new InkSlider(Binding<double>(
                                 store, [store] { return store->soundVolume(); },
                                 [store](const double& value) { store->setSoundVolume(value); },
                                 &AppSettings::soundVolumeChanged),
        0, 1);
    sliderRow->addWidget(m_slider, 1, Qt::AlignVCenter);
    sliderRow->addWidget(new InkText(QStringLiteral("▅"), InkFont::label(), Ink::inkSecondary), 0, Qt::AlignVCenter);
    volumeColumn->addLayout(sliderRow);
    fxColumn->addWidget(volume);

    auto* cards = new QWidget;
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH),
        int(Ink::rowPaddingV));
    grid->setSpacing(int(Ink::cardPadding));
    for (const ThemeText& text : themeTexts) {
        auto* card = new SoundThemeCard(text.theme, QString::fromUtf8(text.name), QString::fromUtf8(text.description));
        // Fills a grid of two columns: index 1 lands in row 0, column 1, and index 2 in row 1,
        // column 0. card() looks a card up by the same cast, so the two must stay in step.
        const int index = int(text.theme);
        m_cards[std::size_t(index)] = card;
        grid->addWidget(card, index / 2, index % 2);
        // The theme is copied into the lambda, which therefore keeps no reference to the loop
        // variable.
        connect(card, &QAbstractButton::clicked, this, [this, theme = text.theme] { selectTheme(theme); });
    }
    // Equal stretch gives both columns an equal share of the spare width.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    fxColumn->addWidget(cards);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::sectionSpacing));
    column->addWidget(new SettingsSection(QStringLiteral("Microphone"),
        QStringLiteral("A chosen mic is used for the session, then the previous system input is restored."), microphone));
    column->addWidget(new SettingsSection(QStringLiteral("Sound effects"),
        QStringLiteral("Selecting a set plays start, a spoken stop, and a silent stop."), effects));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPageStack(QStringLiteral("Sound"),
        QStringLiteral("Microphone input and the tones that mark a session."), content));

    // A hidden page reads the devices when it is shown again.
    AudioInputDevice::observeChanges(this, [this] {
        if (isVisible())
            refreshDevices();
    });
    connect(&settings, &AppSettings::soundEnabledChanged, this, &SoundPage::reflectTones);
    connect(&settings, &AppSettings::soundThemeChanged, this, &SoundPage::reflectTheme);
    // The signals announce later changes only, so the current values are applied once by hand. The
    // cards must exist by now, as both methods walk m_cards.
    reflectTones();
    reflectTheme();
}

// The store is set first because the default playTone reads the theme from it; a preview started
// earlier could sound the old set. There is no test for the current theme, so picking it again
// replays the preview.
void SoundPage::selectTheme(SoundTheme theme)
{
    m_settings.setSoundTheme(theme);
    m_services.preview->start(m_services.playTone);
}

void SoundPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshDevices();
}

void SoundPage::refreshDevices()
{
    // Replaces the whole list, so a device that has gone drops out of the menu. This method itself
    // does not write the stored choice.
    m_picker->setOptions(deviceOptions(m_services.devices()));
}

// The volume title, the slider and the cards all follow the one switch. The switch's own row is
// left out, since its binding is given the same change signal.
void SoundPage::reflectTones()
{
    const bool on = m_settings.soundEnabled();
    m_volumeTitle->setColor(on ? Ink::ink : Ink::inkTertiary);
    m_slider->setSliderEnabled(on);
    for (SoundThemeCard* card : m_cards)
        card->setDimmed(!on);
}

// Sets every card, not just the new one, so the former selection is cleared in the same pass.
void SoundPage::reflectTheme()
{
    for (SoundThemeCard* card : m_cards)
        card->setSelected(card->theme() == m_settings.soundTheme());
}

} // namespace tolvane
