#pragma once

#include "design/AppAppearance.h"
#include "design/DesignTokens.h"
#include "platform/DesktopSettings.h"

#include <QObject>
#include <QPalette>
#include <initializer_list>
#include <memory>
#include <utility>

class QWidget;

namespace tolvane {

// The colour scheme the app paints in: the user's choice ("app.appearance") when it forces one,
// else the desktop's preference, else the scheme of the palette the app was launched with.
// The shared one applies itself to the application: the Fusion style and a palette made of the
// design tokens, so plain Qt widgets match the painted ones. GUI thread only.
class Appearance : public QObject {
    Q_OBJECT
public:
    // Made on first use over the installed platform's desktop settings; from then on it takes
    // every applied appearance (applyAppAppearance) and keeps the application's style and
    // palette in step with its scheme.
    static Appearance& shared();

    // desktop may be null: no preference.
    Appearance(std::shared_ptr<DesktopSettings> desktop, const QPalette& launchPalette, QObject* parent = nullptr);

    AppAppearance appearanceOverride() const { return m_override; }
    void setOverride(AppAppearance appearance);
    void setDesktopSettings(std::shared_ptr<DesktopSettings> desktop);

    ColorScheme scheme() const { return m_scheme; }

    // The token palette of a scheme: Window canvas, texts and Highlight ink, Base field fill,
    // disabled texts tertiary ink.
    static QPalette palette(ColorScheme scheme);
    // The scheme a palette reads as: dark when its window colour is dark.
    static ColorScheme schemeOfPalette(const QPalette& palette);
    // Sets Fusion (once) and the palette of the current scheme on the running application.
    void applyToApplication() const;

Q_SIGNALS:
    void schemeChanged(ColorScheme scheme);

private:
    void update();

    std::shared_ptr<DesktopSettings> m_desktop;
    QMetaObject::Connection m_desktopConnection;
    ColorScheme m_launchScheme;
    AppAppearance m_override = AppAppearance::system;
    ColorScheme m_scheme;
};

// Sets these palette roles of the widget to token colours, now and again at every change of
// scheme; every other role follows the application palette. They replace the roles set on the
// widget before.
void setTokenPalette(QWidget* widget, std::initializer_list<std::pair<QPalette::ColorRole, DynamicColor>> roles);

} // namespace tolvane
