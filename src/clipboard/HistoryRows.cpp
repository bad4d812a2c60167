/*
 * Builds the texts and heights of the panel's rows. The title functions start from titleSource,
 * which hands over either the whole display title or two joined ends, and then cut by grapheme, so
 * an emoji or accented letter is never split. Callers must check the cut flag, as the joined form
 * holds a U+0000 that must not be displayed.
 */
#include "clipboard/HistoryRows.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace tolvane::HistoryRows {

namespace {

// Texts longer than this are only read at their ends.
constexpr qsizetype boundedLength = 4096;

// The display title for a text of any length: a long text keeps only its two ends, joined by a
// marker that says it was cut.
QString titleSource(const ClipboardItem& item, bool* cut)
{
    *cut = false;
    // Only an untitled text above the bound is shortened; a pin title wins whatever the length of
    // the text.
    if ((item.pinTitle && !item.pinTitle->isEmpty()) || item.kind != ClipboardPayloadKind::text || !item.text
        || item.text->size() <= boundedLength)
        return item.displayTitle();
    *cut = true;
    // 2048 code units from each end with U+0000 between them; callers split at that mark.
    QString ends = item.text->left(boundedLength / 2) + QChar(0) + item.text->right(boundedLength / 2);
    ends.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return ends;
}

// Boundaries of the user-perceived characters of the text, the end included.
QList<qsizetype> graphemeBounds(const QString& text)
{
    QList<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at 0 and returns -1 after the end, so "abc" gives 1, 2, 3 and an empty
    // text gives no bounds. The list's size is the character count.
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        bounds.append(at);
    return bounds;
}

QString firstCharacters(const QString& text, int count)
{
    const QList<qsizetype> bounds = graphemeBounds(text);
    // The entry at count - 1 is the end of the last character kept, so count must be at least 1
    // for a non-empty text.
    return bounds.size() <= count ? text : text.left(bounds[count - 1]);
}

QString lastCharacters(const QString& text, int count)
{
    const QList<qsizetype> bounds = graphemeBounds(text);
    if (bounds.size() <= count)
        return text;
    // For "abcde" and count 2 the index is 5 - 2 - 1 = 2, whose bound 3 starts "de".
    return text.mid(bounds[bounds.size() - count - 1]);
}

} // namespace

qreal heightForItem(const ClipboardItem& item, qreal imageHeight)
{
    if (item.isTextWithImage() && item.source == ClipboardItemSource::transcript)
        return transcriptRowHeight;
    if (item.kind == ClipboardPayloadKind::image)
        return std::max(rowHeight, imageHeight + 4);
    return rowHeight;
}

QString keptTextNote(const ClipboardItem& item, const QLocale& locale)
{
    if (!item.isCutText())
        return {};
    // Both optionals are read unchecked, which relies on isCutText being true only when they are
    // set.
    return QStringLiteral("(%1 of %2 characters kept)")
        .arg(locale.toString(item.text->size()), locale.toString(*item.fullTextLength));
}

QString middleTruncatedTitle(const ClipboardItem& item)
{
    const bool titled = item.pinTitle && !item.pinTitle->isEmpty();
    // A pin title is complete even when the stored text is not, so it skips this form.
    if (item.isCutText() && !titled)
        return leadingTitle(item, 16) + QChar(0x2026);
    bool cut = false;
    const QString source = titleSource(item, &cut);
    if (cut) {
        const qsizetype gap = source.indexOf(QChar(0));
        // 23 + 1 + 24 makes the same 48 characters as the short path below, with each end counted
        // by itself.
        return firstCharacters(source.left(gap), 23) + QChar(0x2026) + lastCharacters(source.mid(gap + 1), 24);
    }
    const QList<qsizetype> bounds = graphemeBounds(source);
    if (bounds.size() <= titleLength)
        return source;
    // Of 60 plain characters, entry 22 is 23 and entry 35 is 36: the first 23 and the last 24
    // remain.
    return source.left(bounds[22]) + QChar(0x2026) + source.mid(bounds[bounds.size() - 25]);
}

QString leadingTitle(const ClipboardItem& item, int characters)
{
    bool cut = false;
    QString source = titleSource(item, &cut);
    // Drops the mark and the tail, so the start is never joined to text from the far end.
    if (cut)
        source.truncate(source.indexOf(QChar(0)));
    return firstCharacters(source, characters);
}

QString rowText(const ClipboardItem& item)
{
    const QString note = keptTextNote(item);
    return note.isEmpty() ? middleTruncatedTitle(item) : middleTruncatedTitle(item) + QLatin1Char(' ') + note;
}

QString shortcutHint(const ClipboardItem& item, int rowIndex)
{
    // The index counts from 0: row 0 shows ⌃1, row 8 shows ⌃9 and row 9 nothing, matching the
    // digits pickByDigit accepts.
    if (rowIndex < 0 || rowIndex >= hintedRows)
        return {};
    if (item.pinKey && !item.pinKey->isEmpty() && item.pinKey->toUpper() != u"P")
        return QStringLiteral("⌥") + *item.pinKey;
    return QStringLiteral("⌃") + QString::number(rowIndex + 1);
}

} // namespace tolvane::HistoryRows
