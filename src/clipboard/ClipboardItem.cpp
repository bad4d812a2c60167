/*
 * Defines what a clipboard item answers about itself and how it becomes a JSON record and back.
 * The writer and the reader here are two halves of one format: the enum names, the id form and the
 * date form produced on the way out are what the reader checks on the way in. Reading runs through
 * a small helper that throws DecodingError at the first bad value, so a failed record yields no
 * half-filled item. The title and search functions derive their answers from the item's fields
 * each time and cache nothing. Two separate checks at the end judge offered pasteboard types and
 * session results.
 */
#include "clipboard/ClipboardItem.h"

#include "app/DecodingError.h"
#include "speech/TranscriptCleanup.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace tolvane {

// The list is kept by hand: the compiler does not notice an enumerator left out here.
template <> const std::vector<ClipboardPayloadKind>& allCases<ClipboardPayloadKind>()
{
    static const std::vector<ClipboardPayloadKind> cases { ClipboardPayloadKind::text, ClipboardPayloadKind::image,
        ClipboardPayloadKind::fileURL };
    return cases;
}

template <> const std::vector<ClipboardItemSource>& allCases<ClipboardItemSource>()
{
    static const std::vector<ClipboardItemSource> cases { ClipboardItemSource::pasteboard,
        ClipboardItemSource::transcript, ClipboardItemSource::screenshot };
    return cases;
}

// These names go into the stored records through toJson, so renaming one changes the file format.
template <> QString rawValue(ClipboardPayloadKind value)
{
    switch (value) {
    case ClipboardPayloadKind::text: return QStringLiteral("text");
    case ClipboardPayloadKind::image: return QStringLiteral("image");
    case ClipboardPayloadKind::fileURL: return QStringLiteral("fileURL");
    }
    // Reached only by a value outside the enumerators. Without a default case the compiler can
    // warn when a new kind is not handled above.
    return {};
}

template <> QString rawValue(ClipboardItemSource value)
{
    switch (value) {
    case ClipboardItemSource::pasteboard: return QStringLiteral("pasteboard");
    case ClipboardItemSource::transcript: return QStringLiteral("transcript");
    case ClipboardItemSource::screenshot: return QStringLiteral("screenshot");
    }
    return {};
}

// Builds an item from parts, filling gaps: a missing first or last copy date takes createdAt, and
// a copy count of 0 or less becomes 1. fullTextLength is no parameter; a caller that needs it sets
// it on the result.
ClipboardItem ClipboardItem::make(QUuid id, QDateTime createdAt, ClipboardPayloadKind kind, ClipboardItemSource source,
    std::optional<QString> text, std::optional<QString> imageFileName, std::optional<QStringList> filePaths, bool pinned,
    QString fingerprint, std::optional<QString> applicationName, std::optional<QDateTime> firstCopiedAt,
    std::optional<QDateTime> lastCopiedAt, qint64 copyCount, std::optional<qint64> imageWidth,
    std::optional<qint64> imageHeight, std::optional<QString> pinTitle, std::optional<QString> pinKey)
{
    ClipboardItem item;
    item.id = id;
    item.createdAt = createdAt;
    item.kind = kind;
    item.source = source;
    item.text = std::move(text);
    item.imageFileName = std::move(imageFileName);
    item.filePaths = std::move(filePaths);
    item.pinned = pinned;
    item.fingerprint = std::move(fingerprint);
    item.applicationName = std::move(applicationName);
    item.firstCopiedAt = firstCopiedAt.value_or(createdAt);
    item.lastCopiedAt = lastCopiedAt.value_or(createdAt);
    item.copyCount = std::max<qint64>(copyCount, 1);
    item.imageWidth = imageWidth;
    item.imageHeight = imageHeight;
    item.pinTitle = std::move(pinTitle);
    item.pinKey = std::move(pinKey);
    return item;
}

namespace {

// Trailing slashes are dropped first, so "/a/b//" gives "b". A path of slashes alone gives "/", an
// empty path an empty name.
QString lastPathComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 1 && path.startsWith(QLatin1Char('/')))
        return QStringLiteral("/");
    const QStringView trimmed = QStringView(path).left(end);
    // Without a slash lastIndexOf answers -1, so the part starts at 0 and the whole name is kept.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1).toString();
}

} // namespace

// A non-empty pin title wins over everything else. A picture has no title of its own and answers
// an empty string; of several files only the first is named.
QString ClipboardItem::displayTitle() const
{
    if (pinTitle && !pinTitle->isEmpty())
        return *pinTitle;
    switch (kind) {
    case ClipboardPayloadKind::image:
        return QString();
    case ClipboardPayloadKind::fileURL:
        if (!filePaths || filePaths->isEmpty())
            return QStringLiteral("Files");
        return lastPathComponent(filePaths->first());
    case ClipboardPayloadKind::text:
        break;
    }
    QString title = text.value_or(QString());
    // One blank for each line break, so the title is as long as the text. A text of line breaks
    // alone becomes blanks, not the "(empty text)" title.
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return title.isEmpty() ? QStringLiteral("(empty text)") : title;
}

// Same answer as displayTitle except for a text longer than searchedTextLength without a pin
// title: there only the beginning is copied, which spares copying a huge text for a search.
QString ClipboardItem::searchedTitle() const
{
    if (kind != ClipboardPayloadKind::text || !text || text->size() <= searchedTextLength
        || (pinTitle && !pinTitle->isEmpty()))
        return displayTitle();
    QString title = searchedPart(*text).toString();
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return title;
}

// The view shares the string's data, so the string must outlive it and stay unchanged.
QStringView ClipboardItem::searchedPart(const QString& text)
{
    if (text.size() <= searchedTextLength)
        return text;
    qsizetype end = searchedTextLength;
    // A character outside the basic plane takes two units. When the cut would fall between them,
    // the first half is dropped too, and the part is one unit shorter than the limit.
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return QStringView(text).left(end);
}

// True when the recorded length exceeds what is held: 5000 recorded with 2000 units held is cut,
// 2000 with 2000 is not. Without a recorded length the text counts as whole.
bool ClipboardItem::isCutText() const
{
    return kind == ClipboardPayloadKind::text && text && fullTextLength && *fullTextLength > text->size();
}

bool ClipboardItem::isTextWithImage() const
{
    return kind == ClipboardPayloadKind::text && imageFileName && text && !text->isEmpty();
}

// A missing measure counts as 0: with neither known the answer is false, with only the height
// known it is true. A square picture is not tall.
bool ClipboardItem::isTallImage() const { return isImage() && imageWidth.value_or(0) < imageHeight.value_or(0); }

// The size in UTF-16 units is tested first because it is cheap and a text never has more graphemes
// than units. A text of 1501 units holding one two-unit emoji has at most 1500 graphemes, so it
// passes that test and still is not long.
bool ClipboardItem::isLongText() const
{
    constexpr int longText = 1500;
    if (kind != ClipboardPayloadKind::text || isTextWithImage() || !text || text->size() <= longText)
        return false;
    // Counted as a reader sees them: a base letter with its marks, or an emoji sequence, is one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        // Stops at grapheme 1501, so a very large text is not walked to its end.
        if (++count > longText)
            return true;
    }
    return false;
}

// Converting to UTC makes the string end in "Z", and this format carries whole seconds: the form
// ItemReader::asDate accepts. Milliseconds are lost, so a date read back can differ from the one
// in memory.
QString clipboardDateString(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODate);
}

QString clipboardIdString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Turns down names that would lead elsewhere when joined to a folder, such as ".." or "a/b".
// fromJson relies on it for stored picture names.
bool isBareFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

// An absent optional leaves its key out instead of writing null. An optional that holds an empty
// string or list is still written, so the difference survives a round trip.
QJsonObject ClipboardItem::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), clipboardIdString(id));
    o.insert(QStringLiteral("createdAt"), clipboardDateString(createdAt));
    o.insert(QStringLiteral("kind"), rawValue(kind));
    o.insert(QStringLiteral("source"), rawValue(source));
    if (text)
        o.insert(QStringLiteral("text"), *text);
    if (imageFileName)
        o.insert(QStringLiteral("imageFileName"), *imageFileName);
    if (filePaths)
        o.insert(QStringLiteral("filePaths"), QJsonArray::fromStringList(*filePaths));
    o.insert(QStringLiteral("pinned"), pinned);
    o.insert(QStringLiteral("fingerprint"), fingerprint);
    if (applicationName)
        o.insert(QStringLiteral("applicationName"), *applicationName);
    o.insert(QStringLiteral("firstCopiedAt"), clipboardDateString(firstCopiedAt));
    o.insert(QStringLiteral("lastCopiedAt"), clipboardDateString(lastCopiedAt));
    o.insert(QStringLiteral("copyCount"), copyCount);
    if (imageWidth)
        o.insert(QStringLiteral("imageWidth"), *imageWidth);
    if (imageHeight)
        o.insert(QStringLiteral("imageHeight"), *imageHeight);
    if (pinTitle)
        o.insert(QStringLiteral("pinTitle"), *pinTitle);
    if (pinKey)
        o.insert(QStringLiteral("pinKey"), *pinKey);
    if (fullTextLength)
        o.insert(QStringLiteral("fullTextLength"), *fullTextLength);
    return o;
}

namespace {

// Reads one stored item key by key; null reads as missing.
class ItemReader {
public:
    explicit ItemReader(const QJsonValue& value)
    {
        if (!value.isObject())
            throw DecodingError(QStringLiteral("A clipboard item is not a JSON object."));
        m_object = value.toObject();
    }

    // Folding null into Undefined leaves the callers one case to test; a required key holding null
    // is then reported as missing, not as invalid.
    QJsonValue present(const char* key) const
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
    }

    QJsonValue required(const char* key) const
    {
        const QJsonValue v = present(key);
        if (v.isUndefined())
            throw DecodingError(QStringLiteral("A clipboard item has no \"%1\".").arg(QLatin1String(key)));
        return v;
    }

    // Being noreturn, it lets callers use the value right after the check, as enumeration does
    // when it dereferences its optional.
    [[noreturn]] static void invalid(const char* key)
    {
        throw DecodingError(QStringLiteral("The \"%1\" of a clipboard item is not valid.").arg(QLatin1String(key)));
    }

    static QString asString(const QJsonValue& v, const char* key)
    {
        if (!v.isString())
            invalid(key);
        return v.toString();
    }

    QString string(const char* key) const { return asString(required(key), key); }

    std::optional<QString> optionalString(const char* key) const
    {
        const QJsonValue v = present(key);
        if (v.isUndefined())
            return std::nullopt;
        return asString(v, key);
    }

    std::optional<qint64> optionalInteger(const char* key) const
    {
        const QJsonValue v = present(key);
        if (v.isUndefined())
            return std::nullopt;
        if (!v.isDouble())
            invalid(key);
        // toInteger answers the default for a fraction or a number out of range.
        constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
        const qint64 i = v.toInteger(sentinel);
        // The sentinel is itself a possible number, so the double decides: 1.5 gives the sentinel
        // but is not equal to it and is refused, while a stored -2^63 is equal and passes.
        if (i == sentinel && v.toDouble() != double(sentinel))
            invalid(key);
        return i;
    }

    std::optional<bool> optionalBool(const char* key) const
    {
        const QJsonValue v = present(key);
        if (v.isUndefined())
            return std::nullopt;
        if (!v.isBool())
            invalid(key);
        return v.toBool();
    }

    std::optional<QStringList> optionalStrings(const char* key) const
    {
        const QJsonValue v = present(key);
        if (v.isUndefined())
            return std::nullopt;
        if (!v.isArray())
            invalid(key);
        QStringList list;
        // One element that is not a string, null included, fails the whole item. An empty array
        // gives an empty list, not a missing one.
        for (const QJsonValue& element : v.toArray())
            list.append(asString(element, key));
        return list;
    }

    // The pattern comes first because QUuid::fromString is laxer about the form and answers a null
    // id, not an error, for text it cannot read. Either letter case is accepted.
    QUuid uuid(const char* key) const
    {
        static const QRegularExpression form(QStringLiteral(
            "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        const QString text = string(key);
        if (!form.match(text).hasMatch())
            invalid(key);
        return QUuid::fromString(text);
    }

    static QDateTime asDate(const QJsonValue& v, const char* key)
    {
        // Internet date-time with whole seconds: a "Z" or a numeric offset, no fractions.
        static const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
        const QString text = asString(v, key);
        if (!form.match(text).hasMatch())
            invalid(key);
        const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
        // The pattern checks digits, not the calendar: "2024-02-31T10:00:00Z" matches it and is
        // caught here.
        if (!date.isValid())
            invalid(key);
        // An offset is resolved, so "2024-05-01T12:00:00+02:00" becomes 10:00 UTC and dates from
        // either form compare alike.
        return date.toUTC();
    }

    QDateTime date(const char* key) const { return asDate(required(key), key); }

    std::optional<QDateTime> optionalDate(const char* key) const
    {
        const QJsonValue v = present(key);
        if (v.isUndefined())
            return std::nullopt;
        return asDate(v, key);
    }

    // An unknown name fails the item; there is no fallback value.
    template <typename E> E enumeration(const char* key) const
    {
        const auto value = fromRawValue<E>(string(key));
        if (!value)
            invalid(key);
        return *value;
    }

private:
    QJsonObject m_object;
};

} // namespace

// Throws DecodingError for a record it cannot read, so a caller going through a list has to catch
// it per record to keep the others.
ClipboardItem ClipboardItem::fromJson(const QJsonValue& value)
{
    const ItemReader r(value);
    ClipboardItem item;
    // Key by key in field order: the first failure is the one reported.
    item.id = r.uuid("id");
    item.createdAt = r.date("createdAt");
    item.kind = r.enumeration<ClipboardPayloadKind>("kind");
    item.source = r.enumeration<ClipboardItemSource>("source");
    item.text = r.optionalString("text");
    item.imageFileName = r.optionalString("imageFileName");
    // Unlike the other checks this one does not throw: the item stays, without its picture.
    if (item.imageFileName && !isBareFileName(*item.imageFileName))
        item.imageFileName.reset();
    item.filePaths = r.optionalStrings("filePaths");
    item.pinned = r.optionalBool("pinned").value_or(false);
    item.fingerprint = r.string("fingerprint");
    item.applicationName = r.optionalString("applicationName");
    // Relies on createdAt having been read above, since it stands in for a missing date here and
    // in the next line.
    item.firstCopiedAt = r.optionalDate("firstCopiedAt").value_or(item.createdAt);
    item.lastCopiedAt = r.optionalDate("lastCopiedAt").value_or(item.createdAt);
    item.copyCount = r.optionalInteger("copyCount").value_or(1);
    item.imageWidth = r.optionalInteger("imageWidth");
    item.imageHeight = r.optionalInteger("imageHeight");
    item.pinTitle = r.optionalString("pinTitle");
    item.pinKey = r.optionalString("pinKey");
    item.fullTextLength = r.optionalInteger("fullTextLength");
    return item;
}

const QStringList& privacyMarkerTypes()
{
    static const QStringList types { QStringLiteral("org.nspasteboard.ConcealedType"),
        QStringLiteral("org.nspasteboard.TransientType"), QStringLiteral("org.nspasteboard.AutoGeneratedType"),
        QStringLiteral("x-kde-passwordManagerHint") };
    return types;
}

// The presence of a type name is enough; the data offered under it is not looked at. Names must
// match exactly, including case.
bool pasteboardHasPrivacyMarker(const QStringList& offerTypes)
{
    const QStringList& markers = privacyMarkerTypes();
    return std::any_of(markers.begin(), markers.end(), [&](const QString& marker) { return offerTypes.contains(marker); });
}

// A picture with bytes is never blank, whatever the text; a picture of zero bytes counts as none,
// and the text decides.
bool isBlankSessionResult(const std::optional<QString>& text, const std::optional<QByteArray>& png)
{
    if (png && !png->isEmpty())
        return false;
    if (!text)
        return true;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return true;
    // Text can be more than whitespace and still leave nothing after the transcript cleanup, which
    // counts as blank too. The checks above spare the cleanup for empty text.
    return cleanTranscriptText(trimmed).trimmed().isEmpty();
}

} // namespace tolvane
