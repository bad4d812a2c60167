#include "design/AppAppearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace tolvane {

namespace AppAppearances {

const std::vector<AppAppearance>& allCases()
{
    static const std::vector<AppAppearance> cases { AppAppearance::system, AppAppearance::light, AppAppearance::dark };
    return cases;
}

QString rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("system");
    case AppAppearance::light:
        return QStringLiteral("light");
    case AppAppearance::dark:
        return QStringLiteral("dark");
    }
    return {};
}

std::optional<AppAppearance> fromRawValue(const QString& raw)
{
    for (auto appearance : allCases())
        if (rawValue(appearance) == raw)
            return appearance;
    return std::nullopt;
}

} // namespace AppAppearances

namespace {

AppAppearance g_applied = AppAppearance::system;

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e), base(0x16, 0x16, 0x16), text(0xe8, 0xe8, 0xe8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x88, 0x88, 0x88));
    p.setColor(QPalette::Highlight, QColor(0x3a, 0x6e, 0xd8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
    return p;
}

} // namespace

void applyAppAppearance(AppAppearance appearance)
{
    g_applied = appearance;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // The desktop's own palette, kept from before the first forced one.
    static const QPalette systemPalette = QApplication::palette();
    switch (appearance) {
    case AppAppearance::system:
        QApplication::setPalette(systemPalette);
        break;
    case AppAppearance::light:
        QApplication::setPalette(QApplication::style()->standardPalette());
        break;
    case AppAppearance::dark:
        QApplication::setPalette(darkPalette());
        break;
    }
}

AppAppearance appliedAppAppearance()
{
    return g_applied;
}

} // namespace tolvane
