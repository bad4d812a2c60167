#include "menubar/OnboardingPresenter.h"

namespace tolvane {

OnboardingPresenter& OnboardingPresenter::shared()
{
    static OnboardingPresenter presenter;
    return presenter;
}

QWidget* OnboardingPresenter::window() { return m_window; }

void OnboardingPresenter::dropWindow()
{
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
    }
    m_window = nullptr;
}

} // namespace tolvane
