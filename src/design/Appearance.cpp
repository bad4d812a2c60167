/*
 * Decides between the light and dark scheme and carries the result to the application and its
 * widgets. The user's override, the desktop's setting and the palette found at launch all meet in
 * update(), which emits schemeChanged() only when the outcome differs. That signal makes the
 * shared instance set the application palette again and makes each widget given to
 * setTokenPalette() rebuild its own roles.
 */
#include "design/Appearance.h"

#include "design/DesignTokens.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QList>
#include <QWidget>
#include <QStyle>
#include <QStyleFactory>

namespace tolvane {

Appearance& Appearance::shared()
{
    static Appearance* const appearance = [] {
        std::shared_ptr<DesktopSettings> desktop;
        if (Platform::isInstalled())
            desktop = Platform::current().desktopSettings;
        // Leaked on purpose: painting may ask for colours until the very end of the process.
        auto* made = new Appearance(std::move(desktop), QGuiApplication::palette());
        // Catches up with an appearance applied before this instance existed; the receiver
        // installed next hears only of later ones.
        made->setOverride(appliedAppAppearance());
        setAppAppearanceReceiver([made](AppAppearance a) { made->setOverride(a); });
        // Connected before the instance is handed out, so on a change the application palette is
        // set before the widgets from setTokenPalette() apply theirs.
        connect(made, &Appearance::schemeChanged, made, [made] { made->applyToApplication(); });
        // The override above may have changed the scheme before the signal was connected, or not
        // at all, so the first palette has to be set explicitly.
        made->applyToApplication();
        return made;
    }();
    return *appearance;
}

// m_scheme is initialised from m_launchScheme, so m_launchScheme has to be declared before it in
// the class. The launch palette is judged once, here, before applyToApplication() replaces it with
// a palette of our own.
Appearance::Appearance(std::shared_ptr<DesktopSettings> desktop, const QPalette& launchPalette, QObject* parent)
    : QObject(parent), m_launchScheme(schemeOfPalette(launchPalette)), m_scheme(m_launchScheme)
{
    setDesktopSettings(std::move(desktop));
}

void Appearance::setOverride(AppAppearance appearance)
{
    m_override = appearance;
    update();
}

void Appearance::setDesktopSettings(std::shared_ptr<DesktopSettings> desktop)
{
    // The old settings object is shared and may outlive this swap; without the disconnect its
    // changes would still trigger update().
    disconnect(m_desktopConnection);
    m_desktop = std::move(desktop);
    if (m_desktop)
        m_desktopConnection = connect(m_desktop.get(), &DesktopSettings::changed, this, &Appearance::update);
    update();
}

void Appearance::update()
{
    // The launch scheme is the last resort: it stands when the override is `system` and the
    // desktop is absent or reports no scheme. With `dark` forced, a desktop switching to light
    // changes nothing and no signal goes out.
    ColorScheme scheme = m_launchScheme;
    if (m_override == AppAppearance::light)
        scheme = ColorScheme::light;
    else if (m_override == AppAppearance::dark)
        scheme = ColorScheme::dark;
    else if (m_desktop && m_desktop->colorScheme())
        scheme = *m_desktop->colorScheme();
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so slots that ask for the current scheme get the new one.
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}

ColorScheme Appearance::schemeOfPalette(const QPalette& palette)
{
    // Lightness runs from 0 to 255, split in the middle: a window of #202020 has 32 and counts as
    // dark.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

QPalette Appearance::palette(ColorScheme scheme)
{
    const QColor canvas = Ink::canvas.resolve(scheme);
    const QColor ink = Ink::ink.resolve(scheme);
    const QColor field = Ink::fieldFill.resolve(scheme);
    const QColor tertiary = Ink::inkTertiary.resolve(scheme);
    const QColor rule = Ink::rule.resolve(scheme);
    QPalette p;
    p.setColor(QPalette::Window, canvas);
    p.setColor(QPalette::Button, canvas);
    p.setColor(QPalette::Light, canvas);
    p.setColor(QPalette::Midlight, canvas);
    p.setColor(QPalette::Mid, rule);
    p.setColor(QPalette::Dark, rule);
    p.setColor(QPalette::Shadow, Ink::paneShadow.resolve(scheme));
    p.setColor(QPalette::Base, field);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText })
        p.setColor(role, ink);
    p.setColor(QPalette::AlternateBase, Ink::wash.resolve(scheme));
    p.setColor(QPalette::Highlight, ink);
    p.setColor(QPalette::HighlightedText, Ink::buttonLabel.resolve(scheme));
    p.setColor(QPalette::ToolTipBase, Ink::paper.resolve(scheme));
    p.setColor(QPalette::ToolTipText, ink);
    p.setColor(QPalette::PlaceholderText, tertiary);
    p.setColor(QPalette::Link, Ink::blue.resolve(scheme));
    // setColor() without a group writes the active, inactive and disabled colours alike, so the
    // disabled ones have to come after the general ones or they would be overwritten.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText,
             QPalette::PlaceholderText })
        p.setColor(QPalette::Disabled, role, tertiary);
    p.setColor(QPalette::Disabled, QPalette::Highlight, tertiary);
    return p;
}

void Appearance::applyToApplication() const
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // Checked by name because this runs on every scheme change, and setting the style again would
    // needlessly polish all widgets anew.
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
    }
    QApplication::setPalette(palette(m_scheme));
}

// Each run sets a whole new palette on the widget, so a second call for the same widget drops the
// roles of the first: pass all roles in one call. The lambda keeps them in a QList because the
// initializer list's array does not outlive the call, while the connection does.
void setTokenPalette(QWidget* widget, std::initializer_list<std::pair<QPalette::ColorRole, DynamicColor>> roles)
{
    // A palette of the given roles only: a copy of the widget's palette would carry every role of
    // the application palette as set on the widget, and hold them at the scheme of that moment.
    const auto apply = [widget, roles = QList<std::pair<QPalette::ColorRole, DynamicColor>>(roles)] {
        QPalette palette;
        palette.setResolveMask(0);
        for (const auto& [role, color] : roles)
            palette.setColor(role, color.current());
        widget->setPalette(palette);
    };
    apply();
    // With the widget as context, the connection ends when the widget is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(&Appearance::shared(), &Appearance::schemeChanged, widget, apply);
}

} // namespace tolvane
