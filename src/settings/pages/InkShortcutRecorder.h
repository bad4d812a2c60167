#pragma once

#include <QAbstractButton>
#include <QStringList>

namespace tolvane {

class InkKeycapRow;
class RetroHover;

// The design system's shortcut field: the keycaps of a chord, a placeholder when there is none,
// or "press keys…" while its owner listens. It records nothing itself; a click runs the owner's
// action (clicked()), which starts listening with a capture of its own.
class InkShortcutRecorder final : public QAbstractButton {
    Q_OBJECT

public:
    InkShortcutRecorder(const QStringList& keys, bool listening, const QString& emptyLabel, QWidget* parent = nullptr);

    void setKeys(const QStringList& keys);
    void setListening(bool listening);
    void setEmptyLabel(const QString& label);
    QStringList keys() const { return m_keys; }
    bool isListening() const { return m_listening; }

    // The face without the shadow, in widget coordinates before any lift.
    QRectF faceRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void place();
    // The text shown instead of keycaps, or empty when keycaps show.
    QString placeholder() const;

    QStringList m_keys;
    bool m_listening;
    QString m_emptyLabel;
    InkKeycapRow* m_row = nullptr;
    RetroHover* m_hover = nullptr;
};

} // namespace tolvane
