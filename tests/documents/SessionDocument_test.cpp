/*
 * These tests fix the stored form of a session: the exact bytes that encode() writes, the values
 * it refuses, and how strictly decode() reads them back. sample() supplies one complete document,
 * which is compared with a golden file and then altered, one detail at a time, for the failing
 * cases. Encoding problems surface as ExportError and reading problems as DecodingError.
 */
#include "app/DecodingError.h"
#include "app/ExportError.h"
#include "documents/SessionDocument.h"

#include <QFile>
#include <QJsonDocument>
#include <cmath>
#include <QJsonArray>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Returns nothing when the file cannot be opened, so the caller has to check for an empty result
// before comparing. The path is built from the source directory, which keeps the test independent
// of the working directory.
QByteArray golden(const char* name)
{
    QFile file(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/tests/documents/golden/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Must agree with golden/session.json byte for byte, so a change to any value here needs the same
// change there.
SessionDocument sample()
{
    ShapeRecord arrow;
    arrow.id = QUuid::fromString(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    arrow.tool = QStringLiteral("arrow");
    arrow.color = QStringLiteral("#DB2626");
    arrow.colorName = QStringLiteral("red");
    arrow.points = { { 10, 20 }, { 110.5, 80 } };
    arrow.bounds = { 10, 20, 100.5, 60 };

    SessionDocument d;
    d.startedAt = QStringLiteral("2025-03-01T13:05:09Z");
    d.endedAt = QStringLiteral("2025-03-01T13:05:30Z");
    d.coordinateSpace = SessionDocument::displayPointsSpace;
    d.model = QStringLiteral("openai_whisper-base");
    // Out of start order at the top level; each group holds its words in order.
    d.words = { { "save", 9.5, 9.9 }, { "open", 1, 1.25 }, { "this", 2, 2.5 } };
    // The group is at 7.4, so the words at 1 and 2 are in its first list and the one at 9.5 in its
    // second.
    d.groups = { GroupDocument { 1, 7.4, QStringLiteral("frames/01.png"),
        DisplaySnapshot { 1, 1920, 1080, 3840, 2160, 0, 0, 1920, 1080 }, { arrow },
        { { "open", 1, 1.25 }, { "this", 2, 2.5 } }, { { "save", 9.5, 9.9 } } } };
    return d;
}

} // namespace

TEST(SessionDocument, EncodesSortedPrettyAndWithPlainSlashes)
{
    const QByteArray encoded = sample().encode();
    const QByteArray expected = golden("session.json");
    ASSERT_FALSE(expected.isEmpty());
    // Compared as std::string so that a mismatch prints readable text.
    EXPECT_EQ(encoded.toStdString(), expected.toStdString());
    EXPECT_TRUE(encoded.contains("\"frame\": \"frames/01.png\""));
    EXPECT_FALSE(encoded.contains("\\/"));
    EXPECT_FALSE(encoded.contains("transcriptionError")) << "absent optionals leave their key out";
    EXPECT_EQ(SessionDocument::decode(encoded), sample());
}

TEST(SessionDocument, NoCapturesStillWritesAnEmptyGroupList)
{
    SessionDocument d = sample();
    d.groups.clear();
    d.model.reset();
    d.transcriptionError = QStringLiteral("The server answered 500.");
    const QJsonObject object = QJsonDocument::fromJson(d.encode()).object();
    // An empty list is still written, unlike an absent optional, because decoding requires the
    // "groups" key.
    EXPECT_TRUE(object.value("groups").isArray());
    EXPECT_TRUE(object.value("groups").toArray().isEmpty());
    EXPECT_FALSE(object.contains("model"));
    EXPECT_EQ(object.value("transcriptionError").toString(), "The server answered 500.");
}

TEST(SessionDocument, NonFiniteTimesFailInsteadOfBecomingNull)
{
    // JSON has no way to write these numbers and Qt turns them into null, so encode() has to look
    // for them itself, in nested records such as the display as well as in the words.
    for (double bad : { std::nan(""), double(INFINITY), -double(INFINITY) }) {
        SessionDocument words = sample();
        words.words[1].end = bad;
        EXPECT_THROW(words.encode(), ExportError);
        SessionDocument display = sample();
        display.groups[0].display.frameY = bad;
        EXPECT_THROW(display.encode(), ExportError);
    }
}

TEST(SessionDocument, DecodingIsStrictAboutRequiredKeysOnly)
{
    QJsonObject base = QJsonDocument::fromJson(sample().encode()).object();
    // Goes through bytes, so the edited object takes the same path as a stored file.
    const auto decode = [](const QJsonObject& o) { return SessionDocument::decode(QJsonDocument(o).toJson()); };

    QJsonObject nullModel = base;
    // Three harmless changes at once: a null optional reads as absent, an unknown key is skipped,
    // and a version other than the current sample's is read as it stands.
    nullModel.insert("model", QJsonValue::Null);
    nullModel.insert("extra", "ignored");
    nullModel.insert("version", 2);
    const SessionDocument read = decode(nullModel);
    EXPECT_EQ(read.model, std::nullopt);
    EXPECT_EQ(read.version, 2);

    for (const char* key : { "version", "startedAt", "endedAt", "coordinateSpace", "words", "groups" }) {
        QJsonObject missing = base;
        missing.remove(QLatin1String(key));
        EXPECT_THROW(decode(missing), DecodingError) << key;
    }

    // Qt's JSON values are copies, so the edited group has to be put back into the array, and the
    // array into the document, or the change would be lost.
    const auto withGroup = [&](const std::function<void(QJsonObject&)>& edit) {
        QJsonObject doc = base;
        QJsonArray groups = doc.value("groups").toArray();
        QJsonObject group = groups[0].toObject();
        edit(group);
        groups[0] = group;
        doc.insert("groups", groups);
        return doc;
    };
    // Required keys are checked inside nested records too: first in the group, then in a shape
    // within it.
    EXPECT_THROW(decode(withGroup([](QJsonObject& g) { g.remove("closingNote"); })), DecodingError);
    EXPECT_THROW(decode(withGroup([](QJsonObject& g) { g.insert("index", "1"); })), DecodingError);
    EXPECT_THROW(decode(withGroup([](QJsonObject& g) {
        QJsonArray shapes = g.value("shapes").toArray();
        QJsonObject shape = shapes[0].toObject();
        shape.remove("bounds");
        shapes[0] = shape;
        g.insert("shapes", shapes);
    })),
        DecodingError);
    // Broken syntax and a valid document that is not an object give the same error type, so
    // callers need to handle only one.
    EXPECT_THROW(SessionDocument::decode("{not json"), DecodingError);
    EXPECT_THROW(SessionDocument::decode("[]"), DecodingError);
}
