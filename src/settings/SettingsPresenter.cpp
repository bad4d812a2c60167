#include "settings/SettingsPresenter.h"

#include "app/AppSettings.h"

namespace tolvane {

SettingsPresenter& SettingsPresenter::shared()
{
    static SettingsPresenter presenter;
    return presenter;
}

QWidget* SettingsPresenter::ensureWindow() { return m_window; }

void SettingsPresenter::applyWindowLevel()
{
    if (!m_window)
        return;
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, AppSettings::shared().keepWindowOnTop());
}

bool SettingsPresenter::isWindowKey() const { return m_window && m_window->isActiveWindow(); }

} // namespace tolvane
