#pragma once

#include "app/SettingsEnums.h"
#include "input/AudioInputDevice.h"
#include "input/SessionTones.h"

#include <QAbstractButton>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

namespace tolvane {

class AppSettings;
class InkMenuPicker;
class InkRadio;
class InkSlider;
class InkText;
class InkTile;
class InkToggleRow;

// A theme card: the tile with its radio, name and description; the whole card is the button.
class SoundThemeCard : public QAbstractButton {
    Q_OBJECT
public:
    SoundThemeCard(SoundTheme theme, const QString& name, const QString& description, QWidget* parent = nullptr);
    SoundTheme theme() const { return m_theme; }
    void setSelected(bool selected);
    bool isSelected() const;
    // 1 while tones are on, 0.55 while they are off.
    qreal opacity() const { return m_opacity; }
    void setDimmed(bool dimmed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SoundTheme m_theme;
    InkTile* m_tile;
    InkRadio* m_radio;
    QWidget* m_content;
    qreal m_opacity = 1;
};

// What the Sound page asks of the system; an empty member takes the real one.
struct SoundPageServices {
    // The input devices, read each time the page appears and when a device comes or goes while
    // it is on screen.
    std::function<std::vector<AudioInputDevice>()> devices;
    // The one preview of the whole app, and how it plays a tone.
    SessionTones::Preview* preview = nullptr;
    std::function<void(int tone)> playTone;
};

// The Sound page: the microphone and its level, session tones, their volume and theme.
class SoundPage : public QWidget {
    Q_OBJECT
public:
    using Services = SoundPageServices;

    explicit SoundPage(AppSettings& settings, Services services = {}, QWidget* parent = nullptr);

    // The app-wide theme preview: a second pick anywhere cuts the first short.
    static SessionTones::Preview& sharedPreview();

    void selectTheme(SoundTheme theme);

    InkMenuPicker* inputPicker() const { return m_picker; }
    InkToggleRow* raiseRow() const { return m_raise; }
    InkToggleRow* tonesRow() const { return m_tones; }
    InkText* volumeTitle() const { return m_volumeTitle; }
    InkSlider* volumeSlider() const { return m_slider; }
    SoundThemeCard* card(SoundTheme theme) const { return m_cards.at(std::size_t(theme)); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshDevices();
    void reflectTones();
    void reflectTheme();
    AppSettings& m_settings;
    Services m_services;
    InkMenuPicker* m_picker = nullptr;
    InkToggleRow* m_raise = nullptr;
    InkToggleRow* m_tones = nullptr;
    InkText* m_volumeTitle = nullptr;
    InkSlider* m_slider = nullptr;
    std::array<SoundThemeCard*, 4> m_cards {};
};

} // namespace tolvane
