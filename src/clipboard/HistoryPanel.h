#pragma once

namespace tolvane {

// What the history controller asks of the history panel.
class HistoryPanel {
public:
    virtual ~HistoryPanel() = default;

    virtual void show() = 0;
    virtual void hide(bool animated) = 0;
    // False while there is no panel yet.
    virtual bool isVisible() const = 0;
    // The panel is sliding out.
    virtual bool isClosing() const = 0;
    // Hides at once and lets go of the keyboard, so a paste reaches the application that had
    // the focus.
    virtual void hideForPaste() = 0;
};

// Until the panel exists: remembers whether it would be shown, and logs each step.
class LoggingHistoryPanel final : public HistoryPanel {
public:
    void show() override;
    void hide(bool animated) override;
    bool isVisible() const override { return m_visible; }
    bool isClosing() const override { return false; }
    void hideForPaste() override;

private:
    bool m_visible = false;
};

} // namespace tolvane
