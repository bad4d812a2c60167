#pragma once

#include "app/SettingsEnums.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace tolvane {

// What a history item holds. Stored as the case name.
enum class ClipboardPayloadKind { text, image, fileURL };
// Where a history item came from. Stored as the case name.
enum class ClipboardItemSource { pasteboard, transcript, screenshot };

template <> const std::vector<ClipboardPayloadKind>& allCases<ClipboardPayloadKind>();
template <> const std::vector<ClipboardItemSource>& allCases<ClipboardItemSource>();
template <> QString rawValue(ClipboardPayloadKind value);
template <> QString rawValue(ClipboardItemSource value);

// One clipboard-history entry: a plain value, safe to copy to other threads. Its JSON object has
// the field names as keys; absent optionals are left out, never written as null.
struct ClipboardItem {
    QUuid id;
    QDateTime createdAt;
    ClipboardPayloadKind kind = ClipboardPayloadKind::text;
    ClipboardItemSource source = ClipboardItemSource::pasteboard;
    std::optional<QString> text;
    // A bare file name in the store's images folder; the file has a name of its own, not the id.
    std::optional<QString> imageFileName;
    std::optional<QStringList> filePaths;
    bool pinned = false;
    QString fingerprint;
    std::optional<QString> applicationName;
    QDateTime firstCopiedAt;
    QDateTime lastCopiedAt;
    qint64 copyCount = 1;
    // Pixels, as the stored PNG reports them.
    std::optional<qint64> imageWidth;
    std::optional<qint64> imageHeight;
    std::optional<QString> pinTitle;
    // One upper-cased character that picks a pinned item from the panel.
    std::optional<QString> pinKey;
    // Only on an item that an earlier version stored cut to the beginning of its text: the length
    // of the whole copy, in UTF-16 code units. Read and written back as "fullTextLength", a key
    // other readers of the index pass over; never made for a new item, which keeps its whole text.
    std::optional<qint64> fullTextLength;

    // Search reads a text's first searchedTextLength code units (one fewer where that would leave
    // half of a surrogate pair): a copy of tens of megabytes is kept whole, but lower-casing all of
    // it at a keystroke would hold the panel.
    static constexpr qsizetype searchedTextLength = 100'000;
    // The beginning of a text as search reads it; the text itself when it is not longer.
    static QStringView searchedPart(const QString& text);
    // An item stored cut by an earlier version: its text is the beginning of a longer copy.
    bool isCutText() const;

    // A new record: missing copy dates become createdAt, and a count below 1 becomes 1.
    static ClipboardItem make(QUuid id, QDateTime createdAt, ClipboardPayloadKind kind, ClipboardItemSource source,
        std::optional<QString> text, std::optional<QString> imageFileName, std::optional<QStringList> filePaths,
        bool pinned, QString fingerprint, std::optional<QString> applicationName,
        std::optional<QDateTime> firstCopiedAt, std::optional<QDateTime> lastCopiedAt, qint64 copyCount,
        std::optional<qint64> imageWidth, std::optional<qint64> imageHeight, std::optional<QString> pinTitle,
        std::optional<QString> pinKey);

    // The one-line title of a row, the preview and the pin editor. For a long text this is all of
    // it: views read only its ends (HistoryRows), search reads searchedTitle.
    QString displayTitle() const;
    // The display title as search reads it: a text item's from the searched part of its text.
    QString searchedTitle() const;
    // A text item that also carries a picture.
    bool isTextWithImage() const;
    bool isImage() const { return kind == ClipboardPayloadKind::image; }
    // A picture higher than wide; a size not stored counts as 0.
    bool isTallImage() const;
    // A plain text item of more than 1500 user-perceived characters.
    bool isLongText() const;

    QJsonObject toJson() const;
    // Null counts as missing; a wrong JSON type, an unknown kind or source, a malformed id or date
    // throws DecodingError. Stored counts are not clamped. An image file name that is not a bare
    // name counts as absent, so nothing outside the images folder is ever named.
    static ClipboardItem fromJson(const QJsonValue& value);

    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// UTC, whole seconds: "2025-03-14T09:26:53Z".
QString clipboardDateString(const QDateTime& date);
// "8-4-4-4-12" upper-case hexadecimal, no braces.
QString clipboardIdString(const QUuid& id);

// A name that stays inside the folder it is joined to: not empty, no "/", not "." or "..".
bool isBareFileName(const QString& name);

// Offer types that mark content the history must not keep: the three pasteboard conventions and
// the hint that Linux password managers set.
const QStringList& privacyMarkerTypes();
bool pasteboardHasPrivacyMarker(const QStringList& offerTypes);

// Nothing worth recording: no picture bytes, and a text that is absent, blank, or only noise.
bool isBlankSessionResult(const std::optional<QString>& text, const std::optional<QByteArray>& png);

} // namespace tolvane

// Its members hold no pointers into themselves: a list moves its records bytewise when it grows
// (the first copy into a loaded history of 10,000 moved them one by one, 10 ms on the GUI thread).
Q_DECLARE_TYPEINFO(tolvane::ClipboardItem, Q_RELOCATABLE_TYPE);
