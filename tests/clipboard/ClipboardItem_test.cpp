/*
 * Checks the clipboard item as a value: how it is read from JSON and written back, what its
 * factory corrects, and the title and preview traits derived from its fields. Most tests walk a
 * table of cases. The decoding ones start from one minimal valid object and lay a few keys over
 * it, so a failure points at the key that was changed. Two free functions, for blank session
 * results and for privacy markers, are covered at the end. The tests share no mutable state and
 * can run in any order.
 */
#include "app/DecodingError.h"
#include "clipboard/ClipboardItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Upper case with dashes and no braces, the form clipboardIdString() gives back.
const char* kId = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";

// The five required keys, with the keys of extra (JSON members without braces) set over them.
QJsonValue itemJson(const QString& extra = {}, bool withFingerprint = true)
{
    QJsonObject object { { "id", kId }, { "createdAt", "2025-03-14T09:26:53Z" }, { "kind", "text" },
        { "source", "pasteboard" } };
    // An override can replace a key but not remove it, so leaving the fingerprint out needs a flag
    // of its own.
    if (withFingerprint)
        object.insert("fingerprint", "text:abc");
    // The extra text must be valid JSON members. Text that does not parse gives an empty object,
    // and the base item would then be tested unchanged.
    const QJsonObject overrides = QJsonDocument::fromJson(QStringLiteral("{%1}").arg(extra).toUtf8()).object();
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Brings the time to UTC, so an input with an offset compares equal to its Z form.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC(); }

} // namespace

TEST(ClipboardItem, TheRequiredKeysAloneDecodeWithDefaults)
{
    const ClipboardItem item = ClipboardItem::fromJson(itemJson());
    EXPECT_EQ(clipboardIdString(item.id), kId);
    EXPECT_EQ(item.createdAt, utc("2025-03-14T09:26:53Z"));
    // Without copy dates of their own, both fall back to the creation date.
    EXPECT_EQ(item.firstCopiedAt, item.createdAt);
    EXPECT_EQ(item.lastCopiedAt, item.createdAt);
    EXPECT_FALSE(item.pinned);
    EXPECT_EQ(item.copyCount, 1);
    EXPECT_EQ(item.kind, ClipboardPayloadKind::text);
    EXPECT_EQ(item.source, ClipboardItemSource::pasteboard);
    EXPECT_FALSE(item.text || item.imageFileName || item.filePaths || item.applicationName || item.imageWidth
        || item.imageHeight || item.pinTitle || item.pinKey);
}

TEST(ClipboardItem, DecodingTellsNullMissingAndZeroApart)
{
    struct Case {
        const char* extra;
        qint64 copyCount;
        bool pinned;
    };
    // A missing or null count reads as 1, but a stored 0 or -3 is kept: decoding does not correct
    // it as make() does. The largest qint64 has no exact double, so it comes through only if the
    // number is read as an integer. 4.0 is accepted because it is whole.
    const Case cases[] = {
        { "", 1, false },
        { R"("copyCount":null)", 1, false },
        { R"("copyCount":0)", 0, false },
        { R"("copyCount":-3)", -3, false },
        { R"("copyCount":9223372036854775807)", std::numeric_limits<qint64>::max(), false },
        { R"("copyCount":4.0)", 4, false },
        { R"("pinned":null)", 1, false },
        { R"("pinned":true)", 1, true },
    };
    for (const Case& c : cases) {
        const ClipboardItem item = ClipboardItem::fromJson(itemJson(QString::fromLatin1(c.extra)));
        EXPECT_EQ(item.copyCount, c.copyCount) << c.extra;
        EXPECT_EQ(item.pinned, c.pinned) << c.extra;
    }
    // Null optionals read as absent, and dates as the creation date.
    const ClipboardItem nulls = ClipboardItem::fromJson(itemJson(QStringLiteral(
        R"("text":null,"filePaths":null,"imageWidth":null,"firstCopiedAt":null,"lastCopiedAt":null,"pinKey":null)")));
    EXPECT_FALSE(nulls.text || nulls.filePaths || nulls.imageWidth || nulls.pinKey);
    EXPECT_EQ(nulls.lastCopiedAt, nulls.createdAt);
}

TEST(ClipboardItem, ValuesThatFailTheItem)
{
    // Nothing is converted to fit: 1 is no boolean, "2" is no number, and 1.5 or 1e30 is no
    // qint64. One bad path fails the whole list. Dates need a time and whole seconds, and ids need
    // dashes without braces, although QUuid itself can read the braced form.
    const char* failing[] = {
        R"("fingerprint":null)",
        R"("kind":"Text")",
        R"("kind":"picture")",
        R"("source":"Pasteboard")",
        R"("pinned":"yes")",
        R"("pinned":1)",
        R"("copyCount":"2")",
        R"("copyCount":1.5)",
        R"("copyCount":1e30)",
        R"("imageWidth":true)",
        R"("text":5)",
        R"("filePaths":"/a")",
        R"("filePaths":["/a",3])",
        R"("firstCopiedAt":"2025-03-14")",
        R"("firstCopiedAt":"2025-03-14T09:26:53.250Z")",
        R"("firstCopiedAt":"yesterday")",
        R"("lastCopiedAt":1741944413)",
        R"("id":"{6F9619FF-8B86-D011-B42D-00CF4FC964FF}")",
        R"("id":"6F9619FF8B86D011B42D00CF4FC964FF")",
        R"("id":"not-a-uuid")",
        R"("createdAt":null)",
    };
    for (const char* extra : failing) {
        EXPECT_THROW(ClipboardItem::fromJson(itemJson(QString::fromLatin1(extra))), DecodingError) << extra;
    }
    // A missing fingerprint fails just as a null one does, and a value that is no object fails
    // before its keys matter.
    EXPECT_THROW(ClipboardItem::fromJson(itemJson({}, false)), DecodingError);
    EXPECT_THROW(ClipboardItem::fromJson(QJsonValue(QStringLiteral("item"))), DecodingError);
}

TEST(ClipboardItem, DatesWithAnOffsetAndLowerCaseIdsAreRead)
{
    // 10:26:53 at +01:00 is 09:26:53 in UTC, and it is written back with Z. The lower-case id
    // likewise comes back in upper case.
    const ClipboardItem item = ClipboardItem::fromJson(itemJson(QStringLiteral(
        R"("id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff","firstCopiedAt":"2025-03-14T10:26:53+01:00")")));
    EXPECT_EQ(clipboardIdString(item.id), kId);
    EXPECT_EQ(item.firstCopiedAt, utc("2025-03-14T09:26:53Z"));
    EXPECT_EQ(clipboardDateString(item.firstCopiedAt), "2025-03-14T09:26:53Z");
}

TEST(ClipboardItem, AnImageFileNameThatLeavesTheImagesFolderCountsAsAbsent)
{
    struct Case {
        const char* name;
        bool kept;
    };
    // A name is refused when it is empty, is exactly "." or "..", or has a slash in it. "..png"
    // only begins with dots and is an ordinary file name, so it stays.
    for (const Case& c : { Case { "A1B2.png", true }, Case { "..png", true }, Case { "", false }, Case { ".", false },
             Case { "..", false }, Case { "../index.json", false }, Case { "sub/x.png", false },
             Case { "/etc/passwd", false } }) {
        // A refused name drops this one field; the item itself still decodes. isBareFileName()
        // must agree with the decoder on each case.
        const ClipboardItem item = ClipboardItem::fromJson(
            itemJson(QStringLiteral(R"("imageFileName":"%1")").arg(QString::fromLatin1(c.name))));
        EXPECT_EQ(item.imageFileName.has_value(), c.kept) << c.name;
        EXPECT_EQ(isBareFileName(QString::fromLatin1(c.name)), c.kept) << c.name;
    }
}

TEST(ClipboardItem, EncodingLeavesAbsentOptionalsOutAndReadsBackEqual)
{
    ClipboardItem item = ClipboardItem::make(QUuid::createUuid(), utc("2025-03-14T09:26:53Z"),
        ClipboardPayloadKind::image, ClipboardItemSource::screenshot, std::nullopt, QStringLiteral("F.png"), std::nullopt,
        false, QStringLiteral("image:1"), std::nullopt, std::nullopt, std::nullopt, 1, 30, 20, std::nullopt, std::nullopt);
    const QJsonObject json = item.toJson();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Text, paths,
    // application name and pin fields were not given, and they are left out rather than written as
    // null.
    EXPECT_EQ(json.keys(),
        (QStringList { "copyCount", "createdAt", "fingerprint", "firstCopiedAt", "id", "imageFileName", "imageHeight",
            "imageWidth", "kind", "lastCopiedAt", "pinned", "source" }));
    EXPECT_EQ(json.value("id").toString(), clipboardIdString(item.id));
    EXPECT_EQ(json.value("id").toString(), json.value("id").toString().toUpper());
    // Equality holds because the creation date has whole seconds; a fraction would be lost on the
    // way.
    EXPECT_EQ(ClipboardItem::fromJson(json), item);

    // Sub-second parts are not kept.
    item.createdAt = item.createdAt.addMSecs(400);
    item.lastCopiedAt = item.createdAt;
    // The time 09:26:53.400 is written without its fraction and reads back as 09:26:53.
    const ClipboardItem back = ClipboardItem::fromJson(item.toJson());
    EXPECT_EQ(back.lastCopiedAt, utc("2025-03-14T09:26:53Z"));
}

// Counts of 0 and -5 both become 1, since a new item has been copied at least once. The copy dates
// are passed as nullopt and take the creation date.
TEST(ClipboardItem, MakeRaisesTheCountAndFillsTheCopyDates)
{
    const QDateTime created = utc("2025-03-14T09:26:53Z");
    for (const qint64 count : { qint64(0), qint64(-5) }) {
        const ClipboardItem item = ClipboardItem::make(QUuid::createUuid(), created, ClipboardPayloadKind::text,
            ClipboardItemSource::pasteboard, QStringLiteral("a"), std::nullopt, std::nullopt, false,
            QStringLiteral("text:1"), std::nullopt, std::nullopt, std::nullopt, count, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt);
        EXPECT_EQ(item.copyCount, 1);
        EXPECT_EQ(item.firstCopiedAt, created);
        EXPECT_EQ(item.lastCopiedAt, created);
    }
}

TEST(ClipboardItem, DisplayTitles)
{
    struct Case {
        ClipboardPayloadKind kind;
        std::optional<QString> text;
        std::optional<QStringList> paths;
        std::optional<QString> pinTitle;
        QString title;
    };
    using K = ClipboardPayloadKind;
    // A pin title that is not empty wins and is kept as it is, spaces included; an empty one falls
    // back to the content. Line breaks turn into spaces, so "\n" gives " " and not the
    // placeholder. Files go by the last part of the first path, with a trailing slash ignored.
    const Case cases[] = {
        { K::text, "first line\nsecond line", {}, {}, "first line second line" },
        { K::text, {}, {}, {}, "(empty text)" },
        { K::text, "", {}, {}, "(empty text)" },
        { K::text, "\n", {}, {}, " " },
        { K::text, "body", {}, "  Pinned  ", "  Pinned  " },
        { K::text, "body", {}, "", "body" },
        { K::fileURL, {}, QStringList { "/Users/me/report.pdf", "/tmp/b.txt" }, {}, "report.pdf" },
        { K::fileURL, {}, QStringList { "/Users/me/folder/" }, {}, "folder" },
        { K::fileURL, {}, QStringList {}, {}, "Files" },
        { K::fileURL, {}, {}, {}, "Files" },
        { K::image, {}, {}, {}, "" },
        { K::image, {}, {}, "Logo", "Logo" },
    };
    for (const Case& c : cases) {
        // The fields are set directly on a default item, so combinations that make() might change
        // reach displayTitle() untouched.
        ClipboardItem item;
        item.kind = c.kind;
        item.text = c.text;
        item.filePaths = c.paths;
        item.pinTitle = c.pinTitle;
        EXPECT_EQ(item.displayTitle(), c.title) << c.title.toStdString();
    }
}

TEST(ClipboardItem, TextWithImageNeedsATextAndAFile)
{
    ClipboardItem item;
    item.imageFileName = QStringLiteral("F.png");
    item.text = QStringLiteral("words");
    EXPECT_TRUE(item.isTextWithImage());
    // The optional holds a value here, but an empty one, and that counts as no text.
    item.text = QString();
    EXPECT_FALSE(item.isTextWithImage());
    item.text = QStringLiteral("words");
    // Text and file name are both present again; the image kind alone makes the answer false.
    item.kind = ClipboardPayloadKind::image;
    EXPECT_FALSE(item.isTextWithImage());
    item.kind = ClipboardPayloadKind::text;
    item.imageFileName.reset();
    EXPECT_FALSE(item.isTextWithImage());
}

TEST(ClipboardItem, PreviewKinds)
{
    // Leaves the kind at its default, which is text.
    const auto text = [](QString body, bool withPicture = false) {
        ClipboardItem item;
        item.text = std::move(body);
        if (withPicture)
            item.imageFileName = QStringLiteral("F.png");
        return item;
    };
    const auto picture = [](std::optional<qint64> width, std::optional<qint64> height) {
        ClipboardItem item;
        item.kind = ClipboardPayloadKind::image;
        item.imageFileName = QStringLiteral("F.png");
        item.imageWidth = width;
        item.imageHeight = height;
        return item;
    };
    // "e" with a combining acute accent: two UTF-16 units, one character for a reader.
    const QString accented = QStringLiteral("e\u0301");
    // At 1600 characters this is over the limit for long text, so only its kind can keep it from
    // counting as long.
    ClipboardItem files = text(QString(1600, u'x'));
    files.kind = ClipboardPayloadKind::fileURL;
    // Long text starts above 1500 characters as a reader counts them: 1000 accented letters take
    // 2000 UTF-16 units and still stay below. A picture beside the text switches it off. An image
    // is tall when its height exceeds its width; a missing width with height 10 counts as tall,
    // while two missing sizes do not.
    const struct {
        const char* name;
        ClipboardItem item;
        bool image, tall, longText;
    } cases[] = {
        { "1501 characters", text(QString(1501, u'x')), false, false, true },
        { "exactly 1500", text(QString(1500, u'x')), false, false, false },
        { "1000 accented letters are 2000 units", text(accented.repeated(1000)), false, false, false },
        { "1501 accented letters", text(accented.repeated(1501)), false, false, true },
        { "a long transcript with a screenshot", text(QString(4000, u'x'), true), false, false, false },
        { "a long file list", files, false, false, false },
        { "900 x 1600", picture(900, 1600), true, true, false },
        { "1600 x 900", picture(1600, 900), true, false, false },
        { "square", picture(700, 700), true, false, false },
        { "no stored width", picture(std::nullopt, 10), true, true, false },
        { "no stored size", picture(std::nullopt, std::nullopt), true, false, false },
    };
    for (const auto& c : cases) {
        // Three checks share each case, so the trace names the case for whichever of them fails.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.item.isImage(), c.image);
        EXPECT_EQ(c.item.isTallImage(), c.tall);
        EXPECT_EQ(c.item.isLongText(), c.longText);
    }
}

TEST(ClipboardItem, BlankSessionResults)
{
    struct Case {
        std::optional<QString> text;
        std::optional<QByteArray> png;
        bool blank;
    };
    // Text is blank when nothing remains besides white space and a bracketed or parenthesised
    // note; "[BLANK_AUDIO] hello" leaves a word and is not. An empty byte array counts as no
    // picture. Any picture bytes make the result worth keeping, even the four used here, which do
    // not form a whole PNG.
    const Case cases[] = {
        { {}, {}, true },
        { " \n \n ", {}, true },
        { "[BLANK_AUDIO]", {}, true },
        { " (music) \n", {}, true },
        { "[BLANK_AUDIO]", QByteArray(), true },
        { "hello", {}, false },
        { "[BLANK_AUDIO] hello", {}, false },
        { {}, QByteArray("\x89PNG"), false },
        { "[BLANK_AUDIO]", QByteArray("\x89PNG"), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBlankSessionResult(c.text, c.png), c.blank) << c.text.value_or("<none>").toStdString();
}

TEST(ClipboardItem, PrivacyMarkersAmongTheOfferTypes)
{
    struct Case {
        QStringList types;
        bool marked;
    };
    // One marker among the types is enough, wherever it stands in the list. The comparison is
    // exact, so the lower-case "concealedtype" is not a marker. Only type names are passed in, so
    // the content behind a marker plays no part.
    const Case cases[] = {
        { {}, false },
        { { "text/plain", "text/html" }, false },
        { { "text/plain", "org.nspasteboard.TransientType" }, true },
        { { "org.nspasteboard.ConcealedType" }, true },
        { { "image/png", "org.nspasteboard.AutoGeneratedType" }, true },
        { { "text/plain", "x-kde-passwordManagerHint" }, true },
        { { "org.nspasteboard.concealedtype" }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(pasteboardHasPrivacyMarker(c.types), c.marked) << c.types.join(',').toStdString();
}
