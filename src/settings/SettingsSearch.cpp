#include "settings/SettingsSearch.h"

#include <QCollator>
#include <QHash>
#include <QMutex>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <numeric>
#include <tuple>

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
        if (c.isHighSurrogate() && i + 1 < n && source.at(i + 1).isLowSurrogate())
            len = 2;
        const QString decomposed = source.mid(i, len).normalized(QString::NormalizationForm_D);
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

// Folded copies of the texts searched lately, so a keystroke does not fold every transcript
// again. Keyed by the text's storage, which the entry keeps alive: while the entry exists, no
// other text can have that storage.
class FoldCache {
public:
    QString folded(const QString& text)
    {
        const void* key = text.constData();
        {
            QMutexLocker lock(&m_lock);
            const auto it = m_entries.constFind(key);
            if (it != m_entries.cend() && it->pinned.size() == text.size())
                return it->folded;
        }
        QString result = fold(text);
        QMutexLocker lock(&m_lock);
        if (m_entries.size() >= capacity)
            m_entries.clear();
        m_entries.insert(key, { text, result });
        return result;
    }

private:
    static constexpr qsizetype capacity = 40000;
    struct Entry {
        QString pinned;
        QString folded;
    };
    QMutex m_lock;
    QHash<const void*, Entry> m_entries;
};

FoldCache& foldCache()
{
    static FoldCache cache;
    return cache;
}

std::optional<SettingsSearchHit::Range> findFoldedQuery(const QString& text, const QString& foldedQuery, bool kept = false)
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
    // Only the stored texts are kept folded; raw data has no storage of its own to key by.
    const QString folded = kept && text.capacity() > 0 ? foldCache().folded(text) : fold(text);
    const qsizetype at = folded.indexOf(foldedQuery);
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

QList<ScoredHit> scoredSearch(const QString& query, const QList<SessionSummary>& sessions,
    const QStringList& modelTitles, qsizetype limit)
{
    const QString q = query.trimmed();
    if (q.isEmpty()) {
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

    const QString foldedQuery = fold(q);
    // The query is trimmed, so the window around a match always holds it again unless the match
    // spans a line feed (made a space in the snippet). Without one, snippets wait for the hits
    // that are kept.
    const bool lazySnippets = !q.contains(QLatin1Char('\n'));
    struct Pending {
        QString text;
        SettingsSearchHit::Range found;
    };
    QHash<qsizetype, Pending> pending;
    for (const SessionSummary& session : sessions) {
        struct Field {
            const QString& text;
            int weight;
        };
        const QString model = session.model.value_or(QString());
        const Field fields[] = { { session.transcript, 80 }, { session.preview, 60 }, { session.id, 30 }, { model, 20 } };
        std::optional<int> best;
        const QString* bestText = nullptr;
        SettingsSearchHit::Range bestFound;
        QString bestSnippet;
        SettingsSearchHit::Range bestRange;
        for (const Field& field : fields) {
            // A field that cannot beat the best so far need not be searched.
            if (best && field.weight + 20 <= *best)
                continue;
            const auto found = findFoldedQuery(field.text, foldedQuery, true);
            if (!found)
                continue;
            QString piece;
            std::optional<SettingsSearchHit::Range> inPiece;
            if (!lazySnippets) {
                piece = snippet(field.text, *found, snippetRadius);
                inPiece = findFoldedQuery(piece, foldedQuery);
                if (!inPiece)
                    continue;
            }
            // Lower-casing expands a unit to at most three: a prefix that long decides.
            const bool leads = field.text.left(ql.size() * 3 + 4).toLower().startsWith(ql);
            const int s = field.weight + (leads ? 20 : 0);
            // Equal scores keep the earlier field.
            if (!best || s > *best) {
                best = s;
                bestText = &field.text;
                bestFound = *found;
                bestSnippet = piece;
                if (inPiece)
                    bestRange = *inPiece;
            }
        }
        if (!best)
            continue;
        SettingsSearchHit hit;
        hit.id = QStringLiteral("history.") + session.id;
        hit.kind = SettingsSearchHit::Kind::history;
        hit.title = session.preview.isEmpty() ? session.id : session.preview;
        hit.subtitle = QStringLiteral("History");
        hit.page = SettingsPage::history;
        hit.sessionID = session.id;
        if (lazySnippets) {
            pending.insert(pairs.size(), { *bestText, bestFound });
        } else {
            hit.snippet = bestSnippet;
            hit.matchRange = bestRange;
        }
        pairs.append({ *best, hit });
    }

    QCollator collator { QLocale() };
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable by title among equal scores: the collection order breaks the remaining ties, so
    // only the best `limit` need ordering.
    QList<qsizetype> order(pairs.size());
    std::iota(order.begin(), order.end(), 0);
    const auto before = [&](qsizetype a, qsizetype b) {
        const ScoredHit& x = pairs.at(a);
        const ScoredHit& y = pairs.at(b);
        if (x.score != y.score)
            return x.score > y.score;
        const int byTitle = collator.compare(x.hit.title, y.hit.title);
        if (byTitle != 0)
            return byTitle < 0;
        return a < b;
    };
    const qsizetype keep = std::clamp<qsizetype>(limit, 0, pairs.size());
    std::partial_sort(order.begin(), order.begin() + keep, order.end(), before);
    QList<ScoredHit> best;
    best.reserve(keep);
    for (qsizetype i = 0; i < keep; ++i) {
        best.append(std::move(pairs[order.at(i)]));
        if (const auto it = pending.constFind(order.at(i)); it != pending.cend()) {
            SettingsSearchHit& hit = best.last().hit;
            hit.snippet = snippet(it->text, it->found, snippetRadius);
            hit.matchRange = findFoldedQuery(*hit.snippet, foldedQuery);
        }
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
