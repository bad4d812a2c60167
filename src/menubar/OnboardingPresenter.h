#pragma once

#include "design/ScreenFit.h"
#include "menubar/OnboardingFlow.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

namespace tolvane {

class AppSettings;

// The one onboarding presenter: builds the onboarding window, shows it afresh and finishes
// onboarding. GUI thread only.
class OnboardingPresenter {
public:
    static OnboardingPresenter& shared();

    // What each new flow is given; set by the composition root before the first show.
    std::function<OnboardingFlow::Services()> services;
    // The store the flow edits; the shared one when none.
    AppSettings* settings = nullptr;

    // The window held, or a freshly built one when none is held, centred in the primary screen's
    // available area. Not shown.
    QWidget* window();
    // The window's frame in an available area: 560 wide, 720 high or the area's height when
    // that is less, centred and inside the area.
    static QRect frameWithin(const QRect& available);
    // The window moved to a screen: the size it is opened with there, fixed, its top-left where
    // it was put as far as it stays inside the area.
    static WindowFit fitWithin(const QRect& frame, const QRect& available);
    // The window held, or none; never builds one (window chrome asks which window it is in).
    QWidget* peekWindow() const { return m_window; }
    OnboardingFlow* flow() const { return qobject_cast<OnboardingFlow*>(m_window.data()); }
    // Holds a window built elsewhere (tests of the window chrome).
    void setWindow(QWidget* window) { m_window = window; }
    // Deletes the held window, so the next window() builds a fresh flow at the welcome step; a
    // download it was running goes on and the next flow joins it.
    void dropWindow();
    // Drops the window held, builds a fresh one and brings it forward.
    void show();
    // Writes "onboarding.finished", hides the window and shows the settings window.
    void finish();

private:
    QPointer<QWidget> m_window;
    std::optional<QString> m_leftDownload;
};

} // namespace tolvane
