#include "settings/SettingsSearch.h"

#include <QCollator>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <mutex>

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

// A copy without case or diacritics, and for each of its units the original character's span.
struct Folded {
    QString text;
    QList<qsizetype> from; // start of the original character of each unit
    QList<qsizetype> to; // end of it
};

template <typename Sink>
void foldInto(const QString& source, Sink&& sink)
{
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = source.at(i);
        if (c.unicode() < 0x80) {
            const char16_t u = c.unicode();
            sink(QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u), i, i + 1);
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
            sink(unit, i, i + len);
        i += len;
    }
}

Folded foldWithMap(const QString& source)
{
    Folded folded;
    folded.text.reserve(source.size());
    folded.from.reserve(source.size());
    folded.to.reserve(source.size());
    foldInto(source, [&](QChar unit, qsizetype from, qsizetype to) {
        folded.text.append(unit);
        folded.from.append(from);
        folded.to.append(to);
    });
    return folded;
}

QString fold(const QString& source)
{
    QString text;
    text.reserve(source.size());
    foldInto(source, [&](QChar unit, qsizetype, qsizetype) { text.append(unit); });
    return text;
}

std::optional<SettingsSearchHit::Range> findFoldedQuery(const QString& text, const QString& foldedQuery)
{
    if (foldedQuery.isEmpty() || text.isEmpty())
        return std::nullopt;
    const Folded folded = foldWithMap(text);
    const qsizetype at = folded.text.indexOf(foldedQuery);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = folded.from.at(at);
    const qsizetype end = folded.to.at(at + foldedQuery.size() - 1);
    return SettingsSearchHit::Range { start, end - start };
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

QString snippet(const QString& text, SettingsSearchHit::Range match, int radius)
{
    const qsizetype matchStart = std::clamp<qsizetype>(match.location, 0, text.size());
    const qsizetype matchEnd = std::clamp<qsizetype>(match.location + match.length, matchStart, text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(matchStart);
    qsizetype start = matchStart;
    for (int i = 0; i < radius && start > 0; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0) {
            start = 0;
            break;
        }
        start = previous;
    }
    finder.setPosition(matchEnd);
    qsizetype end = matchEnd;
    for (int i = 0; i < radius && end < text.size(); ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) {
            end = text.size();
            break;
        }
        end = next;
    }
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
    for (const SessionSummary& session : sessions) {
        struct Field {
            const QString& text;
            int weight;
        };
        const QString model = session.model.value_or(QString());
        const Field fields[] = { { session.transcript, 80 }, { session.preview, 60 }, { session.id, 30 }, { model, 20 } };
        std::optional<int> best;
        QString bestSnippet;
        SettingsSearchHit::Range bestRange;
        for (const Field& field : fields) {
            const auto found = findFoldedQuery(field.text, foldedQuery);
            if (!found)
                continue;
            const QString piece = snippet(field.text, *found, snippetRadius);
            const auto inPiece = findFoldedQuery(piece, foldedQuery);
            if (!inPiece)
                continue;
            const int s = field.weight + (field.text.toLower().startsWith(ql) ? 20 : 0);
            // Equal scores keep the earlier field.
            if (!best || s > *best) {
                best = s;
                bestSnippet = piece;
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
        hit.snippet = bestSnippet;
        hit.matchRange = bestRange;
        pairs.append({ *best, hit });
    }

    QCollator collator { QLocale() };
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(pairs.begin(), pairs.end(), [&collator](const ScoredHit& a, const ScoredHit& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return collator.compare(a.hit.title, b.hit.title) < 0;
    });
    if (pairs.size() > limit)
        pairs.resize(std::max<qsizetype>(limit, 0));
    return pairs;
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
