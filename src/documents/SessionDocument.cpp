/*
 * Converts a session and its groups to and from the bytes of session.json. Writing builds the
 * whole JSON tree, checks each number in it and only then serialises. Reading parses the bytes in
 * one go, then walks the tree through JsonFields, handing the same stop callback down to groups
 * and words. Any failure leaves by exception, so a caller never receives a half-filled document.
 */
#include "documents/SessionDocument.h"

#include "app/DecodingError.h"
#include "app/ExportError.h"
#include "documents/JsonFields.h"
#include "platform/Cancellation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace tolvane {

namespace {

QJsonArray shapesToJson(const QList<ShapeRecord>& shapes)
{
    QJsonArray array;
    for (const ShapeRecord& shape : shapes)
        array.append(shape.toJson());
    return array;
}

// Qt writes a non-finite number as null; a stored document must not silently lose a time.
bool allFinite(const QJsonValue& value)
{
    // The walk covers the finished tree, so a number added to any record later is checked without
    // a change here. A NaN committedAt, for example, is reached through the session object, its
    // groups array and the group object.
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (!allFinite(element))
                return false;
        }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!allFinite(it.value()))
                return false;
        }
    }
    // Strings, booleans and null hold no number, and empty arrays and objects have nothing to fail
    // on.
    return true;
}

} // namespace

bool operator==(const GroupDocument& a, const GroupDocument& b)
{
    // Times are compared exactly, with no tolerance. A field added to the struct has to be added
    // here too, or two groups that differ only in it count as equal.
    return a.index == b.index && a.committedAt == b.committedAt && a.frame == b.frame && a.display == b.display
        && a.shapes == b.shapes && TimedWord::arraysEqual(a.words, b.words)
        && TimedWord::arraysEqual(a.closingNote, b.closingNote);
}

QJsonObject GroupDocument::toJson() const
{
    // These keys must stay the same as those fromJson asks for: it requires all seven, so a
    // renamed key makes files already stored unreadable.
    return QJsonObject { { QStringLiteral("index"), index }, { QStringLiteral("committedAt"), committedAt },
        { QStringLiteral("frame"), frame }, { QStringLiteral("display"), display.toJson() },
        { QStringLiteral("shapes"), shapesToJson(shapes) }, { QStringLiteral("words"), TimedWord::listToJson(words) },
        { QStringLiteral("closingNote"), TimedWord::listToJson(closingNote) } };
}

GroupDocument GroupDocument::fromJson(const QJsonValue& value, const std::function<bool()>& stop)
{
    const JsonFields f(value, "group");
    GroupDocument group;
    group.index = f.integer("index");
    group.committedAt = f.number("committedAt");
    group.frame = f.string("frame");
    group.display = DisplaySnapshot::fromJson(f.value("display"));
    for (const QJsonValue& shape : f.array("shapes")) {
        // Asked before each shape, so a group with many shapes can be abandoned midway; the partly
        // filled group is dropped as the exception passes.
        throwIfStopped(stop);
        group.shapes.append(ShapeRecord::fromJson(shape));
    }
    group.words = TimedWord::listFromJson(f.value("words"), stop);
    group.closingNote = TimedWord::listFromJson(f.value("closingNote"), stop);
    return group;
}

bool operator==(const SessionDocument& a, const SessionDocument& b)
{
    return a.version == b.version && a.startedAt == b.startedAt && a.endedAt == b.endedAt
        && a.coordinateSpace == b.coordinateSpace && a.model == b.model
        && a.transcriptionError == b.transcriptionError && TimedWord::arraysEqual(a.words, b.words)
        && a.groups == b.groups;
}

QJsonObject SessionDocument::toJson() const
{
    QJsonArray groupArray;
    for (const GroupDocument& group : groups)
        groupArray.append(group.toJson());
    QJsonObject object { { QStringLiteral("version"), version }, { QStringLiteral("startedAt"), startedAt },
        { QStringLiteral("endedAt"), endedAt }, { QStringLiteral("coordinateSpace"), coordinateSpace },
        { QStringLiteral("words"), TimedWord::listToJson(words) }, { QStringLiteral("groups"), groupArray } };
    // An absent value leaves its key out instead of writing null. An empty string is still
    // written, so it reads back as an empty string and not as none.
    if (model)
        object.insert(QStringLiteral("model"), *model);
    if (transcriptionError)
        object.insert(QStringLiteral("transcriptionError"), *transcriptionError);
    return object;
}

QByteArray SessionDocument::encode() const
{
    const QJsonObject object = toJson();
    // This has to come before serialising, since afterwards a null no longer shows that it was a
    // number.
    if (!allFinite(object))
        throw ExportError(QStringLiteral("Couldn't write session.json: a time or size is not a finite number."));
    // QJsonObject keeps its keys sorted and QJsonDocument leaves "/" unescaped.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

SessionDocument SessionDocument::decode(const QByteArray& json, const std::function<bool()>& stop)
{
    QJsonParseError error {};
    // One call however long the document (43 MB took 0.3–0.8 s on a busy machine).
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("session.json is not valid JSON: %1").arg(error.errorString()));
    // Parsing cannot be interrupted, so a stop requested meanwhile takes effect here, before any
    // record is built.
    throwIfStopped(stop);
    // Valid JSON such as [1, 2] has no top-level object; the null value passed in its place makes
    // JsonFields throw its usual error.
    const JsonFields f(document.isObject() ? QJsonValue(document.object()) : QJsonValue(), "session document");
    SessionDocument session;
    session.version = f.integer("version");
    session.startedAt = f.string("startedAt");
    session.endedAt = f.string("endedAt");
    session.coordinateSpace = f.string("coordinateSpace");
    session.model = f.optionalString("model");
    session.transcriptionError = f.optionalString("transcriptionError");
    session.words = TimedWord::listFromJson(f.value("words"), stop);
    for (const QJsonValue& group : f.array("groups"))
        session.groups.append(GroupDocument::fromJson(group, stop));
    return session;
}

} // namespace tolvane
