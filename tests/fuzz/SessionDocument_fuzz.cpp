// A stored session as the app reads it back: session.json in a session folder, listed the way the
// sessions list and the empty-session purge read it; then each record reader (captures, marks,
// displays, colours, tools, timed words) on every value of the document, as a damaged or foreign
// file may put any value anywhere.
#include "app/DecodingError.h"
#include "app/ExportError.h"
#include "documents/AnnotationRecords.h"
#include "documents/AnnotationTool.h"
#include "documents/EmptySessionPurge.h"
#include "documents/InkColor.h"
#include "documents/SessionDocument.h"
#include "documents/SessionLibrary.h"
#include "fuzz/FuzzTarget.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

using namespace tolvane;

namespace {

template <typename Read>
void readQuietly(Read read)
{
    try {
        read();
    } catch (const DecodingError&) {
    }
}

void readEveryRecord(const QJsonValue& value, int depth)
{
    readQuietly([&] { GroupDocument::fromJson(value); });
    readQuietly([&] { ShapeRecord::fromJson(value); });
    readQuietly([&] { PointRecord::fromJson(value); });
    readQuietly([&] { RectRecord::fromJson(value); });
    readQuietly([&] { DisplaySnapshot::fromJson(value); });
    readQuietly([&] { InkColor::fromJson(value); });
    readQuietly([&] { AnnotationTools::fromJson(value); });
    readQuietly([&] { TimedWord::fromJson(value); });
    readQuietly([&] { TimedWord::listFromJson(value); });
    if (depth > 8)
        return;
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            readEveryRecord(element, depth + 1);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            readEveryRecord(it.value(), depth + 1);
    }
}

} // namespace

TOLVANE_FUZZ_TARGET(SessionDocument)
{
    const QByteArray json = fuzz::bytes(data, size);
    const QString root = fuzz::scratchFolder();
    const QString folder = root + QStringLiteral("/2024-05-01T10-00-00");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/session.json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(json);
        file.close();
    }
    const SessionSummary summary = SessionLibrary::loadSummary(folder);
    FUZZ_CHECK(summary.words >= 0 && summary.tiles >= 0 && summary.duration() >= 0);
    summary.thumbnailURL();
    purgeEmptySessionFolders(root);

    try {
        const SessionDocument document = SessionDocument::decode(json);
        // What was read can be written again and reads back the same, unless a time is not finite.
        try {
            FUZZ_CHECK(SessionDocument::decode(document.encode()) == document);
        } catch (const ExportError&) {
        }
    } catch (const DecodingError&) {
    }

    const QJsonDocument parsed = QJsonDocument::fromJson(json);
    if (parsed.isObject())
        readEveryRecord(parsed.object(), 0);
    else if (parsed.isArray())
        readEveryRecord(parsed.array(), 0);
    return 0;
}
