#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tolvane {

// An invisible widget that reports the window it stands in: on the next event-loop turn after
// it is shown or moved to another parent, once for each window it finds itself in.
class HostWindowAccessor : public QWidget {
    Q_OBJECT
public:
    explicit HostWindowAccessor(std::function<void(QWidget*)> onResolve, QWidget* parent = nullptr);

    // The window last reported; none once that window is gone.
    QWidget* resolvedWindow() const { return m_last; }

protected:
    bool event(QEvent* event) override;

private:
    void resolve();
    std::function<void(QWidget*)> m_onResolve;
    QPointer<QWidget> m_last; // a window gone and another made at its address is a new window
    bool m_scheduled = false;
};

} // namespace tolvane
