#pragma once

#include "documents/AnnotationRecords.h"
#include "speech/TimedWord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tolvane {

// One capture as session.json stores it.
struct GroupDocument {
    qint64 index = 0; // from 1, in commit order
    double committedAt = 0; // seconds from the session start
    QString frame; // "frames/NN.png", relative to the session folder
    DisplaySnapshot display;
    QList<ShapeRecord> shapes;
    QList<TimedWord> words;
    QList<TimedWord> closingNote; // only in the last group

    friend bool operator==(const GroupDocument& a, const GroupDocument& b);
    QJsonObject toJson() const;
    // `stop` is asked between shapes and words; true throws CancelledError.
    static GroupDocument fromJson(const QJsonValue& value, const std::function<bool()>& stop = {});
};

// The machine-readable record of one session: session.json.
struct SessionDocument {
    qint64 version = 1;
    QString startedAt; // ISO 8601 in UTC, no fraction
    QString endedAt;
    QString coordinateSpace;
    std::optional<QString> model;
    std::optional<QString> transcriptionError;
    QList<TimedWord> words; // in the engine's order
    QList<GroupDocument> groups;

    static inline const QString displayPointsSpace = QStringLiteral("display points, origin top-left, y down");

    friend bool operator==(const SessionDocument& a, const SessionDocument& b);
    QJsonObject toJson() const;

    // Pretty-printed, keys sorted at every level, slashes unescaped. A time that is not finite
    // cannot be stored: throws ExportError rather than writing null.
    QByteArray encode() const;
    // Strict: a missing required key or a wrong type anywhere throws DecodingError; unknown keys
    // are ignored; model and transcriptionError may be absent or null. `stop` is asked once the
    // JSON is parsed and between the records read from it; true throws CancelledError.
    static SessionDocument decode(const QByteArray& json, const std::function<bool()>& stop = {});
};

} // namespace tolvane
