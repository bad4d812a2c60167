#include "settings/pages/SettingsPageFactories.h"

#include "design/DesignTokens.h"
#include "design/InkPaint.h"
#include "design/InkRows.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsPageChrome.h"

#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

namespace tolvane {

SettingsPageFactories& SettingsPageFactories::shared()
{
    static SettingsPageFactories factories;
    return factories;
}

bool SettingsPageFactories::has(SettingsPage page) const
{
    // The palette maker has no case here, so it must be tested directly. A value outside the enum
    // reaches the final return and counts as having no maker.
    switch (page) {
    case SettingsPage::home:
        return bool(home);
    case SettingsPage::appearance:
        return bool(appearance);
    case SettingsPage::history:
        return bool(history);
    case SettingsPage::clipboard:
        return bool(clipboard);
    case SettingsPage::configuration:
        return bool(configuration);
    case SettingsPage::sound:
        return bool(sound);
    case SettingsPage::model:
        return bool(model);
    case SettingsPage::performance:
        return bool(performance);
    }
    return false;
}

QWidget* makeSettingsPagePlaceholder(SettingsPage page)
{
    auto* notice = new InkDashedEmpty(title(page), QStringLiteral("This page is not available in this build yet."));
    auto* stack = new SettingsPageStack(title(page), std::nullopt, notice);
    stack->setObjectName(QStringLiteral("settingsPagePlaceholder"));
    return stack;
}

namespace {

// Covers the window; the notice stands at the top centre.
class PalettePlaceholder : public QWidget {
public:
    // dismiss must be callable: Esc and a mouse press both invoke it without a check.
    explicit PalettePlaceholder(std::function<void()> dismiss) : m_dismiss(std::move(dismiss))
    {
        setObjectName(QStringLiteral("settingsPalettePlaceholder"));
        setAccessibleName(QStringLiteral("Search settings"));
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // With the window context Esc works wherever the focus is in the window, so the overlay
        // need not hold it.
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, [this] { m_dismiss(); });
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        m_dismiss();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Centres a box at most 480 wide: a width of 800 gives x = 160, while a width of 400 gives
        // x = 0 and a box of 400.
        const QRectF face(std::max<qreal>((width() - 480) / 2, 0), 96, std::min(480, width()), 72);
        InkPaint::offsetShadow(painter, face, 0, Ink::paneDepth, Ink::paneShadow.current());
        InkPaint::fill(painter, face, 0, Ink::paper.current());
        InkPaint::strokeInside(painter, face, 0, Ink::lineWidth, Ink::border.current());
        InkPaint::plainText(painter, face.adjusted(Ink::space16, 0, -Ink::space16, 0), Qt::AlignCenter | Qt::TextWordWrap,
            QStringLiteral("Search is not available in this build yet. Esc closes this."), InkFont::label(),
            Ink::ink.current());
    }

private:
    std::function<void()> m_dismiss;
};

} // namespace

QWidget* makeSettingsPalettePlaceholder(std::function<void()> dismiss)
{
    return new PalettePlaceholder(std::move(dismiss));
}

} // namespace tolvane
