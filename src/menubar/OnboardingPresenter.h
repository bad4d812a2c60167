#pragma once

#include <QPointer>
#include <QWidget>

namespace tolvane {

// The shared onboarding presenter. The onboarding flow is not built yet: window() answers none.
class OnboardingPresenter {
public:
    static OnboardingPresenter& shared();

    // The window held, or a freshly built one when none is held.
    QWidget* window();
    // Orders the held window out and forgets it, so the next window() builds a fresh one.
    void dropWindow();

private:
    QPointer<QWidget> m_window;
};

} // namespace tolvane
