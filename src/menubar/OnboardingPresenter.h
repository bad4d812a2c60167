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
    // The window held, or none; never builds one (window chrome asks which window it is in).
    QWidget* peekWindow() const { return m_window; }
    // Holds a window built elsewhere (its builder, tests).
    void setWindow(QWidget* window) { m_window = window; }
    // Orders the held window out and forgets it, so the next window() builds a fresh one.
    void dropWindow();

private:
    QPointer<QWidget> m_window;
};

} // namespace tolvane
