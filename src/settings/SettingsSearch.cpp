#include "settings/SettingsSearch.h"

#include <QByteArray>
#include <QCollator>
#include <QHash>
#include <QMutex>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <tuple>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tolvane {

namespace SettingsSearch {

namespace {

SettingsSearchHit pageEntry(SettingsPage page)
{
    SettingsSearchHit hit;
    hit.id = QStringLiteral("page.") + rawValue(page);
    hit.kind = SettingsSearchHit::Kind::page;
    hit.title = title(page);
    hit.subtitle = QStringLiteral("Go to ") + hit.title;
    hit.page = page;
    return hit;
}

struct SettingRow {
    const char* id;
    const char* title;
    const char* subtitle;
    SettingsPage page;
};

// Each title is the row's title on its page: the page lights the row whose title it is handed.
constexpr SettingRow settingRows[] = {
    { "home.permissions", "Permissions", "Screen Recording, Microphone, Accessibility", SettingsPage::home },
    { "home.model", "Speech model", "Whisper or Parakeet on this computer", SettingsPage::home },
    { "home.first", "First take", "Start a session", SettingsPage::home },
    { "home.shortcut", "Change recording shortcut", "Edit Start/Stop chord on Home", SettingsPage::home },
    { "app.theme", "Theme", "System, Light, Dark", SettingsPage::appearance },
    { "app.style", "Recording window", "Default, Compact, Minimal, Hidden", SettingsPage::appearance },
    { "app.tool", "Annotation tool", "Shift-drag defaults", SettingsPage::appearance },
    { "app.color", "Annotation color", "Ink swatch defaults", SettingsPage::appearance },
    { "model.engine", "Engine", "On this computer or server", SettingsPage::model },
    { "model.builtin", "Built-in models", "Whisper or Parakeet list", SettingsPage::model },
    { "model.custom", "Your models", "Core ML folders", SettingsPage::model },
    { "model.hf", "Add from Hugging Face", "Bring your own model", SettingsPage::model },
    { "model.server", "Server", "OpenAI-compatible final pass", SettingsPage::model },
    { "gen.start", "Start and stop", "Session shortcut", SettingsPage::configuration },
    { "gen.cancel", "Cancel recording", "Discard shortcut", SettingsPage::configuration },
    { "clip.enable", "Clipboard history", "Enable pasteboard history panel", SettingsPage::clipboard },
    { "clip.chord", "Clipboard shortcut", "Open history near the pointer (⇧⌘C)", SettingsPage::clipboard },
    { "clip.limit", "Clipboard history limit", "Max items; pinned survive Clear", SettingsPage::clipboard },
    { "clip.storage", "Clipboard storage", "Save files, images, text", SettingsPage::clipboard },
    { "clip.ignore", "Clipboard ignore", "Ignored apps and concealed types", SettingsPage::clipboard },
    { "clip.advanced", "Clipboard advanced", "Pause capture, clear on quit", SettingsPage::clipboard },
    { "gen.ptt", "Activation", "Tap to toggle, hold to talk, or toggle only", SettingsPage::configuration },
    { "gen.fn", "Right Ctrl key", "Right Ctrl alone as the recording shortcut", SettingsPage::configuration },
    { "gen.shotkey", "Screenshot key", "Hold for the crosshair (Shift)", SettingsPage::configuration },
    { "gen.drawkey", "Annotate key", "Hold to draw (Option)", SettingsPage::configuration },
    { "gen.login", "Launch at login", "Open at login", SettingsPage::configuration },
    { "gen.updates", "Updates", "Check for a new build", SettingsPage::configuration },
    { "gen.top", "Keep this window above others", "Floating Settings", SettingsPage::configuration },
    { "gen.dock", "Show in the Dock", "Dock icon", SettingsPage::configuration },
    { "gen.log", "Write errors to a log", "Error log", SettingsPage::configuration },
    { "gen.silence", "Stop after silence", "Auto-stop", SettingsPage::configuration },
    { "gen.max", "Maximum session", "Time limit", SettingsPage::configuration },
    { "gen.norm", "Normalize quiet speech", "Raise quiet takes", SettingsPage::configuration },
    { "gen.folder", "Sessions folder", "Where takes are saved", SettingsPage::configuration },
    { "gen.paste", "Paste when the session ends", "Auto-paste", SettingsPage::configuration },
    { "gen.return", "Press Return when Shift is held", "Synthetic return", SettingsPage::configuration },
    { "gen.caps", "Capitalize the pasted transcript", "Leading capital", SettingsPage::configuration },
    { "snd.input", "Input", "Microphone", SettingsPage::sound },
    { "snd.boost", "Raise the input level", "Input gain", SettingsPage::sound },
    { "snd.tones", "Play session tones", "Start/stop sounds", SettingsPage::sound },
    { "snd.volume", "Volume", "Tone volume", SettingsPage::sound },
    { "perf.app", "App memory", "Resident memory for this process", SettingsPage::performance },
    { "perf.mac", "This computer", "Physical memory and processors", SettingsPage::performance },
    { "perf.model", "Model on disk", "Whisper weights on disk", SettingsPage::performance },
};

QList<SettingsSearchHit> buildIndex()
{
    QList<SettingsSearchHit> entries;
    for (SettingsPage page : SettingsPages::sidebarOrder())
        entries.append(pageEntry(page));
    for (const SettingRow& row : settingRows) {
        SettingsSearchHit hit;
        hit.id = QString::fromUtf8(row.id);
        hit.kind = SettingsSearchHit::Kind::setting;
        hit.title = QString::fromUtf8(row.title);
        hit.subtitle = QString::fromUtf8(row.subtitle);
        hit.page = row.page;
        hit.highlightTitle = hit.title;
        entries.append(hit);
    }
    return entries;
}

// Equal, prefix, contains on lower-cased texts.
std::optional<int> tiered(const QString& lowered, const QString& ql, int equal, int prefix, int contains)
{
    if (!lowered.contains(ql))
        return std::nullopt;
    if (lowered == ql)
        return equal;
    if (lowered.startsWith(ql))
        return prefix;
    return contains;
}

bool isMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Feeds each unit of the text without case or diacritics to the sink, with the span of the
// original character it came from; the sink answers false to stop.
template <typename Sink>
void foldInto(const QString& source, Sink&& sink)
{
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = source.at(i);
        if (c.unicode() < 0x80) {
            const char16_t u = c.unicode();
            if (!sink(QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u), i, i + 1))
                return;
            ++i;
            continue;
        }
        qsizetype len = 1;
        char32_t point = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && source.at(i + 1).isLowSurrogate()) {
            len = 2;
            point = QChar::surrogateToUcs4(c, source.at(i + 1));
        }
        // Simple case folding first, as a comparison that ignores case folds: characters equal
        // to it then fold alike (ẞ as ß, to "ss").
        const char32_t simple = QChar::toCaseFolded(point);
        const QString decomposed = QString::fromUcs4(&simple, 1).normalized(QString::NormalizationForm_D);
        QString kept;
        for (qsizetype k = 0; k < decomposed.size();) {
            char32_t cp = decomposed.at(k).unicode();
            qsizetype step = 1;
            if (decomposed.at(k).isHighSurrogate() && k + 1 < decomposed.size()) {
                cp = QChar::surrogateToUcs4(decomposed.at(k), decomposed.at(k + 1));
                step = 2;
            }
            if (!isMark(cp))
                kept.append(decomposed.mid(k, step));
            k += step;
        }
        // Upper case first: its full mappings expand (ß to SS), which simple folding does not.
        for (QChar unit : kept.toUpper().toCaseFolded())
            if (!sink(unit, i, i + len))
                return;
        i += len;
    }
}

QString fold(const QString& source)
{
    QString text;
    text.reserve(source.size() + 16);
    foldInto(source, [&](QChar unit, qsizetype, qsizetype) {
        text.append(unit);
        return true;
    });
    return text;
}

// The original span of folded units [at, at + length).
SettingsSearchHit::Range originalRange(const QString& source, qsizetype at, qsizetype length)
{
    qsizetype unit = 0;
    qsizetype start = 0;
    qsizetype end = 0;
    foldInto(source, [&](QChar, qsizetype from, qsizetype to) {
        if (unit == at)
            start = from;
        if (unit == at + length - 1) {
            end = to;
            return false;
        }
        ++unit;
        return true;
    });
    return { start, end - start };
}

bool isAscii(const QString& text)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = p + text.size();
    char16_t any = 0;
    for (; p != end; ++p)
        any |= *p;
    return any < 0x80;
}

// Where the needle first stands in the bytes; -1 when absent. Sixteen places are tried at once:
// those where both the needle's first and last bytes stand, and only they are compared whole.
// A search reads every text of thousands of sessions, and a byte-by-byte search spends its time
// waiting on each byte it reads.
qsizetype findBytes(const char* text, qsizetype length, const QByteArray& needle)
{
    const qsizetype m = needle.size();
    const char* const n = needle.constData();
    if (m == 0 || length < m)
        return -1;
    if (m == 1) {
        const void* at = std::memchr(text, n[0], size_t(length));
        return at ? static_cast<const char*>(at) - text : -1;
    }
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(n[0]);
    const __m128i last = _mm_set1_epi8(n[m - 1]);
    for (; i + m - 1 + 16 <= length; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + m - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(atFirst, first), _mm_cmpeq_epi8(atLast, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (std::memcmp(text + i + bit + 1, n + 1, size_t(m - 2)) == 0)
                return i + bit;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + m <= length; ++i) {
        if (text[i] == n[0] && text[i + m - 1] == n[m - 1] && std::memcmp(text + i + 1, n + 1, size_t(m - 2)) == 0)
            return i;
    }
    return -1;
}

// The query folded, and as Latin-1 bytes when every unit fits.
struct FoldedQuery {
    QString wide;
    QByteArray narrow;
    bool narrowable = false;

    static FoldedQuery of(const QString& folded)
    {
        FoldedQuery query { folded, {}, true };
        for (QChar c : folded)
            query.narrowable = query.narrowable && c.unicode() < 0x100;
        if (query.narrowable)
            query.narrow = folded.toLatin1();
        return query;
    }
};

// A searched text kept folded, ready for a plain match: one byte a unit while every folded unit
// is Latin-1 (what most transcripts fold to), else UTF-16.
struct FoldedText {
    QByteArray narrow;
    QString wide;
    bool isWide = false;
    // The source is ASCII: a match stands at the same units in it.
    bool sameUnits = false;
    // Every unit of the source folded to one unit (accents taken off letters, nothing expanded or
    // dropped): a match stands at the same units in the source, too.
    bool aligned = false;

    static FoldedText of(const QString& source)
    {
        FoldedText text;
        if (isAscii(source)) {
            text.sameUnits = true;
            text.aligned = true;
            text.narrow.resize(source.size());
            char* out = text.narrow.data();
            for (QChar c : source) {
                const char16_t u = c.unicode();
                *out++ = char(u >= 'A' && u <= 'Z' ? u + 32 : u);
            }
            return text;
        }
        QString folded;
        folded.reserve(source.size() + 16);
        bool aligned = true;
        foldInto(source, [&](QChar unit, qsizetype from, qsizetype to) {
            // Each source character gives as many units as it has, in its own place.
            aligned = aligned && folded.size() >= from && folded.size() < to;
            folded.append(unit);
            return true;
        });
        text.aligned = aligned && folded.size() == source.size();
        const FoldedQuery asQuery = FoldedQuery::of(folded);
        if (asQuery.narrowable) {
            text.narrow = asQuery.narrow;
        } else {
            text.wide = folded;
            text.isWide = true;
        }
        return text;
    }

    // Where the query first stands from `from` on, in folded units; -1 when absent.
    qsizetype find(const FoldedQuery& query, qsizetype from = 0) const
    {
        if (isWide)
            return QStringView(wide).indexOf(query.wide, from);
        if (!query.narrowable || query.narrow.isEmpty() || narrow.size() - from < query.narrow.size())
            return -1;
        const qsizetype at = findBytes(narrow.constData() + from, narrow.size() - from, query.narrow);
        return at < 0 ? -1 : from + at;
    }
};

bool sameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// The text begins with the prefix, compared unit for unit.
bool beginsWith(const QString& text, const QString& prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.cbegin(), prefix.cend(), text.cbegin());
}

// A session's searched texts, in the order they are scored, with the folded form of each.
struct IndexedSession {
    static constexpr int fieldCount = 4;
    static constexpr int weights[fieldCount] = { 80, 60, 30, 20 };
    // Transcript, preview line, folder name, model name (empty when none).
    QString texts[fieldCount];
    FoldedText folded[fieldCount];
    // The first units of each text lower-cased, for the prefix test of queries up to a third as
    // long (lower-casing expands a unit to at most three); empty for ASCII texts, whose folded
    // form is their lower case.
    static constexpr qsizetype loweredLength = 64;
    QString lowered[fieldCount];
    // The title's collation key, made when first compared.
    std::optional<QCollatorSortKey> titleKey;

    const QString& title() const { return texts[1].isEmpty() ? texts[2] : texts[1]; }

    const QString& id() const { return texts[2]; }

    static IndexedSession of(const SessionSummary& session)
    {
        IndexedSession entry { { session.transcript, session.preview, session.id, session.model.value_or(QString()) } };
        for (int i = 0; i < fieldCount; ++i) {
            entry.folded[i] = FoldedText::of(entry.texts[i]);
            if (!entry.folded[i].sameUnits)
                entry.lowered[i] = entry.texts[i].left(loweredLength).toLower();
        }
        return entry;
    }

    bool holds(const SessionSummary& session) const
    {
        return sameText(texts[0], session.transcript) && sameText(texts[1], session.preview)
            && sameText(texts[2], session.id) && sameText(texts[3], session.model.value_or(QString()));
    }
};

// The stored sessions' texts kept folded between keystrokes. It follows the list it is given:
// sessions kept keep their folded texts, new or changed ones are folded, gone ones dropped. It
// remembers which sessions the last query matched: a query that extends it can only match
// among those.
class SessionTextIndex {
public:
    // Sessions folded ahead, outside the lock (prepareSessions), by id.
    using Folded = QHash<QString, IndexedSession>;

    // The list is the one held (same storage, or the same texts in order): nothing to do.
    bool holds(const QList<SessionSummary>& sessions) const
    {
        if (sessions.constData() == m_list.constData() && sessions.size() == m_list.size())
            return true;
        if (qsizetype(m_entries.size()) != sessions.size())
            return false;
        for (qsizetype i = 0; i < sessions.size(); ++i) {
            if (!m_entries[size_t(i)].holds(sessions.at(i)))
                return false;
        }
        return true;
    }

    // The sessions of the list whose texts are not folded here yet.
    QList<SessionSummary> unfolded(const QList<SessionSummary>& sessions) const
    {
        QList<SessionSummary> missing;
        for (const SessionSummary& session : sessions) {
            if (!folds(session))
                missing.append(session);
        }
        return missing;
    }

    // Whether the session's texts are folded here.
    bool folds(const SessionSummary& session) const
    {
        const QHash<QString, size_t>& byID = entriesByID();
        const auto it = byID.constFind(session.id);
        return it != byID.cend() && m_entries[*it].holds(session);
    }

    void update(const QList<SessionSummary>& sessions, Folded* ahead = nullptr)
    {
        // The list searched last, kept so its storage cannot come back as another list's.
        if (sessions.constData() == m_list.constData() && sessions.size() == m_list.size())
            return;
        const bool same = holds(sessions);
        m_list = sessions;
        if (same)
            return;
        const QHash<QString, size_t> byID = entriesByID();
        m_byID.reset();
        std::vector<bool> taken(m_entries.size());
        std::vector<IndexedSession> next;
        next.reserve(size_t(sessions.size()));
        for (const SessionSummary& session : sessions) {
            const auto it = byID.constFind(session.id);
            if (it != byID.cend() && !taken[*it] && m_entries[*it].holds(session)) {
                taken[*it] = true;
                next.push_back(std::move(m_entries[*it]));
                continue;
            }
            const auto folded = ahead ? ahead->find(session.id) : Folded::iterator();
            if (ahead && folded != ahead->end() && folded->holds(session)) {
                next.push_back(std::move(*folded));
                ahead->erase(folded);
            } else {
                next.push_back(IndexedSession::of(session));
            }
        }
        m_entries = std::move(next);
        forgetLastQuery();
    }

    const IndexedSession& at(qsizetype i) const { return m_entries[size_t(i)]; }
    qsizetype size() const { return qsizetype(m_entries.size()); }

    // The session's title as the collator orders it: ties among equal scores compare titles, a
    // search where many sessions match compares thousands, and a key compares as bytes.
    const QCollatorSortKey& titleKey(qsizetype i, const QCollator& collator)
    {
        const QString locale = collator.locale().name();
        if (locale != m_keysLocale) {
            for (IndexedSession& entry : m_entries)
                entry.titleKey.reset();
            m_keysLocale = locale;
        }
        IndexedSession& entry = m_entries[size_t(i)];
        if (!entry.titleKey)
            entry.titleKey = collator.sortKey(entry.title());
        return *entry.titleKey;
    }

    // The sessions the last query matched when this one extends it; none when all must be searched.
    const std::vector<qsizetype>* narrowedTo(const QString& foldedQuery) const
    {
        return !m_lastQuery.isEmpty() && foldedQuery.startsWith(m_lastQuery) ? &m_lastMatched : nullptr;
    }
    void remember(const QString& foldedQuery, std::vector<qsizetype> matched)
    {
        m_lastQuery = foldedQuery;
        m_lastMatched = std::move(matched);
    }
    void forgetLastQuery()
    {
        m_lastQuery.clear();
        m_lastMatched.clear();
    }

private:
    // Kept until the entries change: the checks before a search look sessions up by id.
    const QHash<QString, size_t>& entriesByID() const
    {
        if (!m_byID) {
            m_byID.emplace();
            m_byID->reserve(qsizetype(m_entries.size()));
            for (size_t i = 0; i < m_entries.size(); ++i)
                m_byID->insert(m_entries[i].id(), i);
        }
        return *m_byID;
    }

    QList<SessionSummary> m_list;
    std::vector<IndexedSession> m_entries;
    mutable std::optional<QHash<QString, size_t>> m_byID;
    QString m_keysLocale;
    QString m_lastQuery;
    std::vector<qsizetype> m_lastMatched;
};

// One index for the process: the settings window's session list is the one searched.
QMutex& sessionTextsLock()
{
    static QMutex lock;
    return lock;
}

SessionTextIndex& sharedSessionTexts()
{
    static SessionTextIndex index;
    return index;
}

std::optional<SettingsSearchHit::Range> findFoldedQuery(const QString& text, const QString& foldedQuery)
{
    if (foldedQuery.isEmpty() || text.isEmpty())
        return std::nullopt;
    // ASCII folds to its own lower case unit for unit: no copy, no map.
    if (isAscii(text)) {
        if (!isAscii(foldedQuery))
            return std::nullopt;
        const qsizetype at = text.indexOf(foldedQuery, 0, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        return SettingsSearchHit::Range { at, foldedQuery.size() };
    }
    const qsizetype at = fold(text).indexOf(foldedQuery);
    if (at < 0)
        return std::nullopt;
    return originalRange(text, at, foldedQuery.size());
}

} // namespace

const QList<SettingsSearchHit>& index()
{
    // A function-local static: built once, also when first used from two threads.
    static const QList<SettingsSearchHit> entries = buildIndex();
    return entries;
}

std::optional<int> score(const QStringList& fields, const QString& query)
{
    const QString ql = query.toLower();
    std::optional<int> best;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const auto s = i == 0 ? tiered(fields.at(i).toLower(), ql, 150, 130, 100)
                              : tiered(fields.at(i).toLower(), ql, 90, 70, 40);
        if (s && (!best || *s > *best))
            best = s;
    }
    return best;
}

std::optional<SettingsSearchHit::Range> findFolded(const QString& text, const QString& query)
{
    return findFoldedQuery(text, fold(query));
}

namespace {

// Steps radius grapheme boundaries back from start and on from end within the text.
std::pair<qsizetype, qsizetype> graphemeWindow(QStringView text, qsizetype matchStart, qsizetype matchEnd, int radius)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    finder.setPosition(matchStart);
    qsizetype start = matchStart;
    for (int i = 0; i < radius && start > 0; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        start = previous < 0 ? 0 : previous;
    }
    finder.setPosition(matchEnd);
    qsizetype end = matchEnd;
    for (int i = 0; i < radius && end < text.size(); ++i) {
        const qsizetype next = finder.toNextBoundary();
        end = next < 0 ? text.size() : next;
    }
    return { start, end };
}

} // namespace

QString snippet(const QString& text, SettingsSearchHit::Range match, int radius)
{
    const qsizetype matchStart = std::clamp<qsizetype>(match.location, 0, text.size());
    const qsizetype matchEnd = std::clamp<qsizetype>(match.location + match.length, matchStart, text.size());
    // Boundaries are found in a stretch around the match, not the whole text: a cluster is a few
    // units, so the stretch is generous; a window that reaches its edge is measured again in full.
    const qsizetype margin = qsizetype(radius) * 8 + 64;
    const qsizetype from = std::max<qsizetype>(0, matchStart - margin);
    const qsizetype to = std::min<qsizetype>(text.size(), matchEnd + margin);
    auto [start, end] = graphemeWindow(QStringView(text).mid(from, to - from), matchStart - from, matchEnd - from, radius);
    start += from;
    end += from;
    if ((start == from && from > 0) || (end == to && to < text.size()))
        std::tie(start, end) = graphemeWindow(text, matchStart, matchEnd, radius);
    QString window = text.mid(start, end - start);
    window.replace(QLatin1Char('\n'), QLatin1Char(' '));
    window = window.trimmed();
    if (start > 0)
        window.prepend(QChar(0x2026));
    if (end < text.size())
        window.append(QChar(0x2026));
    return window;
}

void prepareSessions(const QList<SessionSummary>& sessions)
{
    // One fold at a time: a second one (the launch's and the window's reload) finds the first's
    // texts folded instead of folding them all again beside it.
    static QMutex folding;
    QMutexLocker one(&folding);
    QList<SessionSummary> missing;
    {
        QMutexLocker lock(&sessionTextsLock());
        if (sharedSessionTexts().holds(sessions))
            return;
        missing = sharedSessionTexts().unfolded(sessions);
    }
    // The folding itself, the long part, holds no lock: a search meanwhile is not kept waiting.
    SessionTextIndex::Folded ahead;
    ahead.reserve(missing.size());
    for (const SessionSummary& session : missing)
        ahead.insert(session.id, IndexedSession::of(session));
    QMutexLocker lock(&sessionTextsLock());
    sharedSessionTexts().update(sessions, &ahead);
}

bool readyToSearch(const QList<SessionSummary>& sessions)
{
    const auto characters = [](const SessionSummary& s) {
        return s.transcript.size() + s.preview.size() + s.id.size() + s.model.value_or(QString()).size();
    };
    qsizetype all = 0;
    for (qsizetype i = 0; i < sessions.size() && all <= inlineFoldCharacters; ++i)
        all += characters(sessions.at(i));
    if (all <= inlineFoldCharacters)
        return true;
    // Held by a fold that is checking or storing its texts: not ready now, and no waiting for it.
    std::unique_lock lock(sessionTextsLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const SessionTextIndex& index = sharedSessionTexts();
    if (index.holds(sessions))
        return true;
    qsizetype unfolded = 0;
    for (const SessionSummary& s : sessions) {
        if (index.folds(s))
            continue;
        unfolded += characters(s);
        if (unfolded > inlineFoldCharacters)
            return false;
    }
    return true;
}

QList<SessionSummary> sessionsContaining(const QList<SessionSummary>& sessions, const QString& query)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        return sessions;
    const auto contains = [&](const QString& text) { return text.contains(q, Qt::CaseInsensitive); };
    const QString foldedQuery = fold(q);
    QList<SessionSummary> visible;
    visible.reserve(sessions.size());
    if (foldedQuery.isEmpty()) {
        // Nothing but marks: the folded texts cannot tell.
        for (const SessionSummary& s : sessions) {
            if (contains(s.transcript) || contains(s.preview) || contains(s.id) || contains(s.model.value_or(QString())))
                visible.append(s);
        }
        return visible;
    }
    // A text that holds the query ignoring case holds it folded too: the folded texts rule most
    // sessions out at memory speed, and only those left are compared as the rule says (case
    // ignored, diacritics kept). An ASCII query on an ASCII text needs no second look.
    const FoldedQuery folded = FoldedQuery::of(foldedQuery);
    const bool asciiQuery = isAscii(q);
    // In a text whose units fold one for one, a match ignoring case folds to as many units as
    // the query has, and stands where its folded form does.
    const bool alignedQuery = foldedQuery.size() == q.size();
    const auto holds = [&](const QString& text, const FoldedText& foldedText) {
        qsizetype at = foldedText.find(folded);
        if (at < 0)
            return false;
        if (asciiQuery && foldedText.sameUnits)
            return true;
        if (!foldedText.aligned)
            return contains(text);
        if (!alignedQuery)
            return false;
        for (; at >= 0; at = foldedText.find(folded, at + 1)) {
            if (QStringView(text).mid(at, q.size()).compare(q, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    QMutexLocker lock(&sessionTextsLock());
    SessionTextIndex& index = sharedSessionTexts();
    index.update(sessions);
    for (qsizetype i = 0; i < index.size(); ++i) {
        const IndexedSession& entry = index.at(i);
        for (int f = 0; f < IndexedSession::fieldCount; ++f) {
            if (holds(entry.texts[f], entry.folded[f])) {
                visible.append(sessions.at(i));
                break;
            }
        }
    }
    return visible;
}

QList<ScoredHit> scoredSearch(const QString& query, const QList<SessionSummary>& sessions,
    const QStringList& modelTitles, qsizetype limit)
{
    const QString q = query.trimmed();
    if (q.isEmpty()) {
        // The next letter typed starts a new search.
        {
            QMutexLocker lock(&sessionTextsLock());
            sharedSessionTexts().forgetLastQuery();
        }
        QList<ScoredHit> first;
        for (const SettingsSearchHit& hit : index().first(std::min<qsizetype>(12, index().size())))
            first.append({ 0, hit });
        return first;
    }
    const QString ql = q.toLower();
    QList<ScoredHit> pairs;

    for (const SettingsSearchHit& entry : index()) {
        const auto byTitle = tiered(entry.title.toLower(), ql, 150, 130, 100);
        const auto bySubtitle = tiered(entry.subtitle.toLower(), ql, 90, 70, 40);
        if (!byTitle && !bySubtitle)
            continue;
        pairs.append({ std::max(byTitle.value_or(0), bySubtitle.value_or(0)), entry });
    }

    for (const QString& model : modelTitles) {
        const auto s = score({ model, QStringLiteral("model") }, q);
        if (!s)
            continue;
        SettingsSearchHit hit;
        hit.id = QStringLiteral("model.") + model;
        hit.kind = SettingsSearchHit::Kind::model;
        hit.title = model;
        hit.subtitle = QStringLiteral("Speech model");
        hit.page = SettingsPage::model;
        hit.highlightTitle = model;
        pairs.append({ *s, hit });
    }

    // Sessions: the first `fixed` positions of the collection are the index entries and models.
    const qsizetype fixed = pairs.size();
    const QString foldedQuery = fold(q);
    const FoldedQuery folded = FoldedQuery::of(foldedQuery);
    const bool asciiQuery = isAscii(q);
    // The query is trimmed, so the window around a match always holds it again unless the match
    // spans a line feed (made a space in the snippet). Without one, snippets wait for the hits
    // that are kept.
    const bool lazySnippets = !q.contains(QLatin1Char('\n'));
    struct Match {
        int score;
        qsizetype session;
        int field;
        qsizetype at; // in folded units
        QString snippet;
        std::optional<SettingsSearchHit::Range> range;
    };
    std::vector<Match> matches;
    // No sessions, no session texts to follow or lock: the list folded last stays for the next search.
    QMutexLocker lock(sessions.isEmpty() ? nullptr : &sessionTextsLock());
    SessionTextIndex& sessionTexts = sharedSessionTexts();
    if (!sessions.isEmpty())
        sessionTexts.update(sessions);
    const auto foundRange = [&](const Match& m) -> SettingsSearchHit::Range {
        const IndexedSession& entry = sessionTexts.at(m.session);
        if (entry.folded[m.field].sameUnits)
            return { m.at, foldedQuery.size() };
        return originalRange(entry.texts[m.field], m.at, foldedQuery.size());
    };
    const auto visit = [&](qsizetype i, std::vector<qsizetype>& matched) {
        const IndexedSession& entry = sessionTexts.at(i);
        std::optional<Match> best;
        bool found = false;
        for (int f = 0; f < IndexedSession::fieldCount; ++f) {
            const int weight = IndexedSession::weights[f];
            // A field that cannot beat the best so far need not be searched.
            if (best && weight + 20 <= best->score)
                continue;
            const qsizetype at = entry.folded[f].find(folded);
            if (at < 0)
                continue;
            found = true;
            Match m { weight, i, f, at, {}, {} };
            if (!lazySnippets) {
                m.snippet = snippet(entry.texts[f], foundRange(m), snippetRadius);
                m.range = findFoldedQuery(m.snippet, foldedQuery);
                if (!m.range)
                    continue;
            }
            // Lower-casing expands a unit to at most three: a prefix that long decides. ASCII
            // folds to its lower case, so an ASCII text and query compare folded.
            const qsizetype decides = ql.size() * 3 + 4;
            bool leads;
            if (entry.folded[f].sameUnits && asciiQuery)
                leads = entry.folded[f].narrow.startsWith(folded.narrow);
            else if (!entry.folded[f].sameUnits && decides <= IndexedSession::loweredLength)
                leads = beginsWith(entry.lowered[f], ql);
            else
                leads = entry.texts[f].left(decides).toLower().startsWith(ql);
            m.score = weight + (leads ? 20 : 0);
            // Equal scores keep the earlier field.
            if (!best || m.score > best->score)
                best = std::move(m);
        }
        if (found)
            matched.push_back(i);
        if (best)
            matches.push_back(std::move(*best));
    };
    if (!foldedQuery.isEmpty() && !sessions.isEmpty()) {
        // Every session a longer query matches, the shorter one matched.
        std::vector<qsizetype> matched;
        const std::vector<qsizetype>* narrowed = sessionTexts.narrowedTo(foldedQuery);
        const size_t candidates = narrowed ? narrowed->size() : size_t(sessionTexts.size());
        matched.reserve(candidates);
        matches.reserve(candidates);
        if (narrowed) {
            for (qsizetype i : *narrowed)
                visit(i, matched);
        } else {
            for (qsizetype i = 0; i < sessionTexts.size(); ++i)
                visit(i, matched);
        }
        sessionTexts.remember(foldedQuery, std::move(matched));
    }
    const auto scoreOf = [&](qsizetype at) { return at < fixed ? pairs.at(at).score : matches[size_t(at - fixed)].score; };

    QCollator collator { QLocale() };
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> fixedKeys;
    fixedKeys.reserve(size_t(fixed));
    for (const ScoredHit& pair : pairs)
        fixedKeys.push_back(collator.sortKey(pair.hit.title));
    const auto keyOf = [&](qsizetype at) -> const QCollatorSortKey& {
        return at < fixed ? fixedKeys[size_t(at)] : sessionTexts.titleKey(matches[size_t(at - fixed)].session, collator);
    };
    // Stable by title among equal scores: the collection order breaks the remaining ties, so
    // only the best `limit` need ordering.
    const qsizetype total = fixed + qsizetype(matches.size());
    QList<qsizetype> order(total);
    std::iota(order.begin(), order.end(), 0);
    const auto before = [&](qsizetype a, qsizetype b) {
        const int x = scoreOf(a);
        const int y = scoreOf(b);
        if (x != y)
            return x > y;
        const int byTitle = keyOf(a).compare(keyOf(b));
        if (byTitle != 0)
            return byTitle < 0;
        return a < b;
    };
    const qsizetype keep = std::clamp<qsizetype>(limit, 0, total);
    std::partial_sort(order.begin(), order.begin() + keep, order.end(), before);
    QList<ScoredHit> best;
    best.reserve(keep);
    for (qsizetype i = 0; i < keep; ++i) {
        const qsizetype at = order.at(i);
        if (at < fixed) {
            best.append(std::move(pairs[at]));
            continue;
        }
        const Match& m = matches[size_t(at - fixed)];
        const SessionSummary& session = sessions.at(m.session);
        SettingsSearchHit hit;
        hit.id = QStringLiteral("history.") + session.id;
        hit.kind = SettingsSearchHit::Kind::history;
        hit.title = session.preview.isEmpty() ? session.id : session.preview;
        hit.subtitle = QStringLiteral("History");
        hit.page = SettingsPage::history;
        hit.sessionID = session.id;
        if (lazySnippets) {
            hit.snippet = snippet(sessionTexts.at(m.session).texts[m.field], foundRange(m), snippetRadius);
            hit.matchRange = findFoldedQuery(*hit.snippet, foldedQuery);
        } else {
            hit.snippet = m.snippet;
            hit.matchRange = m.range;
        }
        best.append({ m.score, hit });
    }
    return best;
}

QList<SettingsSearchHit> search(const QString& query, const QList<SessionSummary>& sessions,
    const QStringList& modelTitles, qsizetype limit)
{
    QList<SettingsSearchHit> hits;
    for (ScoredHit& pair : scoredSearch(query, sessions, modelTitles, limit))
        hits.append(std::move(pair.hit));
    return hits;
}

} // namespace SettingsSearch

} // namespace tolvane
