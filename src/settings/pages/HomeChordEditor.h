#pragma once

#include "input/HotkeyChord.h"

#include <QAbstractButton>
#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace tolvane {

class AppSettings;
class HotKeyRegistry;
class InkKeycapRow;
class InkText;
class RetroHover;
class ShortcutCapture;

// The editor's error line: the message in danger ink on at most two lines within 280 pt, the
// second cut with an ellipsis when more would be needed. It fades in when a message arrives and
// fades out, then hides, when it is cleared.
class ChordMessageLine final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 280;
    static constexpr int fadeMilliseconds = 120;

    explicit ChordMessageLine(QWidget* parent = nullptr);

    // None: fades the current message out.
    void setMessage(const std::optional<QString>& message);
    QString text() const { return m_text; }
    // The lines drawn at a width (at most maxWidth of it is used).
    QStringList linesFor(qreal width) const;
    qreal paintedOpacity() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fadeTo(qreal opacity);

    QString m_text;
    qreal m_opacity = 0;
    QVariantAnimation* m_fade;
};

// The face of the session chord: its keycaps inside a border that shows while listening (dashed)
// or hovered (solid). A click starts listening.
class ChordEditorFace final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ChordEditorFace(QWidget* parent = nullptr);

    void setKeys(const QStringList& keys);
    void setListening(bool listening);
    QStringList keys() const { return m_keys; }
    bool isListening() const { return m_listening; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_keys;
    bool m_listening = false;
    InkKeycapRow* m_row = nullptr;
    RetroHover* m_hover = nullptr;
};

// The editor of the start/stop chord on the Home page: a click on the face listens for the next
// key (or a Right Ctrl tap), which goes to the chord recorder; a refusal or a failed registration
// shows as a short line under the face.
class HomeChordEditor final : public QWidget {
    Q_OBJECT

public:
    // registry null: the platform's (the capture suspends it while listening).
    explicit HomeChordEditor(AppSettings& settings, QWidget* parent = nullptr,
        std::shared_ptr<HotKeyRegistry> registry = nullptr);

    bool isListening() const { return m_listening; }
    const std::optional<QString>& message() const { return m_message; }

    void startListening();
    void handleCapturedKey(const KeyEvent& event);

    // The line shown for an outcome, none for a quiet one.
    static std::optional<QString> messageFor(const HotkeyChord::RecordOutcome& outcome);

    ChordEditorFace* face() const { return m_face; }
    ShortcutCapture* capture() const { return m_capture; }
    ChordMessageLine* messageLine() const { return m_messageLine; }

Q_SIGNALS:
    void listeningChanged(bool listening);

private:
    void refresh();

    AppSettings& m_settings;
    bool m_listening = false;
    std::optional<QString> m_message;
    InkText* m_hint = nullptr;
    ChordEditorFace* m_face = nullptr;
    ChordMessageLine* m_messageLine = nullptr;
    ShortcutCapture* m_capture = nullptr;
};

} // namespace tolvane
