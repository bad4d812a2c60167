/*
 * Stands in for the client of the session key monitor and turns each notification into a line of
 * text in one ordered list. The state queries answer from public fields, or with fixed values, and
 * add no line, so a test can set the fields beforehand and compare the list without counting
 * queries. The one notification that can change an answer is a hold change, and only when the test
 * asks for it.
 */
#pragma once

#include "input/SessionKeyMonitor.h"

#include <QStringList>

namespace tolvane::test {

// Formats a point for the lines below; (10.5, 20) becomes "10.5,20", with no decimals on whole
// numbers.
inline QString pt(QPointF p)
{
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

// Records every call as one line, so a test states the exact sequence it expects.
class RecordingSessionKeyClient final : public SessionKeyMonitorClient {
public:
    // The line holds the enum's number. When the mode follows, each hold other than annotate puts
    // it back to capture, overwriting a mode the test set itself.
    void holdChanged(SessionKeys::Hold h) override
    {
        calls << QStringLiteral("hold %1").arg(int(h));
        if (followsHold) // as the markup does with the pointer idle
            mode = h == SessionKeys::Hold::annotate ? MarkupMode::annotate : MarkupMode::capture;
    }
    void pointerMoved(quint32 d, QPointF p) override { calls << QStringLiteral("moved %1 %2").arg(d).arg(pt(p)); }
    void beginSelection(quint32 d, QPointF s, QPointF c) override
    {
        // The first arg fills %1 and the two-string overload then fills %2 and %3 in one go,
        // giving for example "beginSelection 1 10,20 30,40".
        calls << QStringLiteral("beginSelection %1 %2 %3").arg(d).arg(pt(s), pt(c));
    }
    void updateSelection(quint32 d, QPointF s, QPointF c) override
    {
        calls << QStringLiteral("updateSelection %1 %2 %3").arg(d).arg(pt(s), pt(c));
    }
    void finishSelection(quint32 d, QPointF s, QPointF e) override
    {
        calls << QStringLiteral("finishSelection %1 %2 %3").arg(d).arg(pt(s), pt(e));
    }
    void beginStroke(quint32 d, QPointF p) override { calls << QStringLiteral("beginStroke %1 %2").arg(d).arg(pt(p)); }
    void extendStroke(quint32 d, QPointF p) override { calls << QStringLiteral("extendStroke %1 %2").arg(d).arg(pt(p)); }
    void finishStroke(quint32 d, QPointF p) override { calls << QStringLiteral("finishStroke %1 %2").arg(d).arg(pt(p)); }
    void releaseMarkup() override { calls << "releaseMarkup"; }
    void handleMarkupKey(const MarkupKey& k) override
    {
        // Trimming drops the space left behind when the key has no text, so the line is "key 3"
        // and not "key 3 ". Text made only of spaces vanishes the same way.
        calls << QStringLiteral("key %1 %2").arg(int(k.kind)).arg(k.text).trimmed();
    }
    void commitTextEdit() override { calls << "commitTextEdit"; }
    void clearSelection() override { calls << "clearSelection"; }

    // Cast from a plain int, so the number a test stores must be one of the enum's values.
    MarkupKeys::Mode markupKeyMode() const override { return MarkupKeys::Mode(keyMode); }
    MarkupMode markupMode() const override { return mode; }
    AnnotationTool tool() const override { return currentTool; }
    bool isRecording() const override { return recording; }
    SessionModifier screenshotKey() const override { return SessionModifier::shift; }
    // Clearing the field reports that there is no annotate key.
    std::optional<SessionModifier> annotateKey() const override { return annotate; }
    std::uint64_t hotKeyHeldFlags() const override { return 0; }
    QList<QRectF> visibleChromeFrames() const override { return chrome; }
    QString pasteboardString() const override { return pasteboard; }

    QStringList calls;
    int keyMode = 0;
    MarkupMode mode = MarkupMode::capture;
    AnnotationTool currentTool = AnnotationTool::pen;
    bool recording = true;
    std::optional<SessionModifier> annotate = SessionModifier::option;
    bool followsHold = false; // the mode follows the hold reports
    QList<QRectF> chrome;
    QString pasteboard;
};

} // namespace tolvane::test
