/*
 * Pins down the results of settings search: which index entries, models and sessions a query
 * finds, with what score, in what order and with what snippet. Small builders turn short literals
 * into sessions and flatten hits to id and score, so that one comparison checks content, rank and
 * order together. The later tests repeat searches while the query or the sessions change, because
 * a search must not answer from texts or queries that came before it. The last ones hold History's
 * filter against a plain restatement of its rule, over chosen words, case-folding characters and
 * generated texts.
 */
#include "settings/SettingsSearch.h"

#include "support/QtPrinters.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Preview and model are left empty unless a test needs them, so that a hit can be traced to the
// one field that holds the word. The id is searched as well, so an id containing the query adds a
// match of its own.
SessionSummary session(const QString& id, const QString& transcript, const QString& preview = {},
    std::optional<QString> model = std::nullopt)
{
    SessionSummary s;
    s.id = id;
    s.url = QStringLiteral("/sessions/") + id;
    s.transcript = transcript;
    s.preview = preview;
    s.model = std::move(model);
    return s;
}

// Equality covers both id and score, so comparing two vectors also checks their order. The stream
// operator lets a failed expectation print entries such as page.sound@150.
struct Ranked {
    QString id;
    int score;
    friend bool operator==(const Ranked&, const Ranked&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Ranked& r)
    {
        return out << r.id.toStdString() << '@' << r.score;
    }
};

// Keeps the order scoredSearch returns and sorts nothing itself, so the expected vectors in the
// tests are literal rankings.
std::vector<Ranked> ranked(const QString& query, const QList<SessionSummary>& sessions = {},
    const QStringList& models = {}, qsizetype limit = SettingsSearch::paletteLimit)
{
    std::vector<Ranked> out;
    for (const auto& pair : SettingsSearch::scoredSearch(query, sessions, models, limit))
        out.push_back({ pair.hit.id, pair.score });
    return out;
}

class SettingsSearchTest : public ::testing::Test {
protected:
    // The default locale is process-wide and decides, for instance, how a default-constructed
    // QCollator orders text. Fixing it keeps the expected order of equal scores the same on every
    // machine; TearDown then sets the C locale, whatever was set before.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

} // namespace

TEST_F(SettingsSearchTest, TheIndexHoldsThePagesInTabOrderThenTheSettingsEachLightingItsOwnTitle)
{
    const auto& index = SettingsSearch::index();
    ASSERT_EQ(index.size(), 52);
    EXPECT_EQ(index.at(0).id, "page.home");
    EXPECT_EQ(index.at(4).id, "page.model");
    EXPECT_EQ(index.at(4).subtitle, "Go to Models");
    EXPECT_EQ(index.at(7).id, "page.performance");
    EXPECT_EQ(index.at(30).title, "Right Ctrl key");
    EXPECT_EQ(index.at(50).title, "This computer");
    EXPECT_EQ(index.at(51).id, "perf.model");
    // Only settings carry a title to light up, and it must equal their own; pages must carry none.
    // The id is streamed so that a failure names the entry.
    for (const auto& hit : index) {
        EXPECT_EQ(hit.highlightTitle.has_value(), hit.kind == SettingsSearchHit::Kind::setting) << hit.id.toStdString();
        if (hit.highlightTitle) {
            EXPECT_EQ(*hit.highlightTitle, hit.title);
        }
    }
}

TEST_F(SettingsSearchTest, QueriesRankIndexEntriesModelsAndSessions)
{
    const std::vector<Ranked> firstTwelve = { { "page.home", 0 }, { "page.appearance", 0 }, { "page.history", 0 },
        { "page.clipboard", 0 }, { "page.model", 0 }, { "page.configuration", 0 }, { "page.sound", 0 },
        { "page.performance", 0 }, { "home.permissions", 0 }, { "home.model", 0 }, { "home.first", 0 },
        { "home.shortcut", 0 } };
    // A blank query gives the first twelve index entries with score 0. The limit plays no part, as
    // even 0 returns all twelve, and the model passed in does not appear.
    for (const QString& blank : { QString(), QStringLiteral(" \n") })
        for (qsizetype limit : { 0, 5, 24 })
            EXPECT_EQ(ranked(blank, {}, { QStringLiteral("Tiny") }, limit), firstTwelve) << limit;

    // Only the leading hits are compared, so a row may leave out weaker matches that follow. An
    // empty expectedPrefix compares nothing; the scores for "model" are checked one by one further
    // down.
    struct Case {
        const char* query;
        QStringList models;
        std::vector<Ranked> expectedPrefix;
    };
    const Case cases[] = {
        { " Theme ", {}, { { "app.theme", 150 } } },
        { "THEME", {}, { { "app.theme", 150 } } },
        { "go to", {},
            { { "page.appearance", 70 }, { "page.clipboard", 70 }, { "page.configuration", 70 }, { "page.history", 70 },
                { "page.home", 70 }, { "page.model", 70 }, { "page.performance", 70 }, { "page.sound", 70 } } },
        { "clip", {},
            { { "page.clipboard", 130 }, { "clip.advanced", 130 }, { "clip.enable", 130 }, { "clip.limit", 130 },
                { "clip.ignore", 130 }, { "clip.chord", 130 }, { "clip.storage", 130 } } },
        { "turbo", { "Large turbo" }, { { "model.Large turbo", 100 } } },
        { "model", { "Tiny", "My model", "Model X" }, {} },
    };
    for (const Case& c : cases) {
        const auto got = ranked(QString::fromUtf8(c.query), {}, c.models);
        // Must stop the test when there are too few hits, since the next line steps that many
        // places past begin().
        ASSERT_GE(got.size(), c.expectedPrefix.size()) << c.query;
        EXPECT_EQ(std::vector<Ranked>(got.begin(), got.begin() + qsizetype(c.expectedPrefix.size())), c.expectedPrefix)
            << c.query;
    }
    // The rows above compare only the start of a result, so these counts make sure that nothing
    // follows it. The eight pages tie at 70 and come out with Appearance first, although the index
    // starts with Home.
    EXPECT_EQ(ranked("go to").size(), 8u);
    EXPECT_EQ(ranked("clip").size(), 7u);

    const auto sound = ranked("sound");
    EXPECT_EQ(sound.front(), (Ranked { "page.sound", 150 }));
    // Looks for the entry anywhere in the list, so its place among other weak matches may change
    // without failing here.
    EXPECT_NE(std::find(sound.begin(), sound.end(), Ranked { "snd.tones", 40 }), sound.end());

    // Every model through the fixed word; a title holding it scores as a title.
    const auto models = ranked("model", {}, { "Tiny", "My model", "Model X" });
    // Gives -1 for a model that was not found, which equals none of the scores expected below, so
    // a missing hit fails as a wrong score.
    const auto scoreOf = [&](const char* id) {
        const auto it = std::find_if(models.begin(), models.end(), [&](const Ranked& r) { return r.id == id; });
        return it == models.end() ? -1 : it->score;
    };
    EXPECT_EQ(scoreOf("model.Tiny"), 90);
    EXPECT_EQ(scoreOf("model.My model"), 100);
    EXPECT_EQ(scoreOf("model.Model X"), 130);
    // The start of the fixed word is enough: "mod" is not in "Tiny", yet adding that model adds
    // exactly one hit. The difference shows only while both counts stay below the default limit.
    EXPECT_EQ(ranked("mod", {}, { "Tiny" }).size(), ranked("mod").size() + 1);
}

TEST_F(SettingsSearchTest, SessionsMatchIgnoringCaseAndDiacriticsAndKeepTheEarlierFieldOnATie)
{
    // Each session holds "hello" in a different place: inside the transcript and leading the
    // preview (80 for either), leading the id (50), leading the model (40), or later in the id
    // (30). The last has a blank transcript and no preview, which also tests the title it falls
    // back to.
    const QList<SessionSummary> sessions = {
        session("2026-01-01_cafe", QStringLiteral("We met at the Café on Main."), QStringLiteral("We met at the Café on Main.")),
        session("tie", QStringLiteral("then hello again"), QStringLiteral("hello first")),
        session("hello-folder", QStringLiteral("nothing here"), QStringLiteral("nothing here")),
        session("x-hello", QStringLiteral("nothing"), QStringLiteral("nothing")),
        session("untitled", QStringLiteral("   "), QString(), QStringLiteral("hello-large")),
    };
    const auto cafe = SettingsSearch::scoredSearch("cafe", sessions, { QStringLiteral("Café model") }, 24);
    // One hit also means that "Café model" was not found: sessions match without regard to
    // accents, while model titles count them.
    ASSERT_EQ(cafe.size(), 1);
    const SettingsSearchHit& hit = cafe.front().hit;
    EXPECT_EQ(hit.id, "history.2026-01-01_cafe");
    EXPECT_EQ(cafe.front().score, 80);
    EXPECT_EQ(hit.kind, SettingsSearchHit::Kind::history);
    EXPECT_EQ(hit.subtitle, "History");
    EXPECT_EQ(hit.page, SettingsPage::history);
    EXPECT_EQ(hit.sessionID, "2026-01-01_cafe");
    EXPECT_EQ(hit.snippet, "We met at the Café on Main.");
    ASSERT_TRUE(hit.matchRange);
    // The range counts within the snippet and covers the text as written, not as typed: location
    // 14 and length 4 pick out "Café" for the query "cafe".
    EXPECT_EQ(hit.snippet->mid(hit.matchRange->location, hit.matchRange->length), "Café");

    const auto hello = ranked("hello", sessions);
    EXPECT_EQ(hello,
        (std::vector<Ranked> { { "history.tie", 80 }, { "history.hello-folder", 50 }, { "history.untitled", 40 },
            { "history.x-hello", 30 } }));
    const auto hits = SettingsSearch::search("hello", sessions, {}, 24);
    const auto tie = std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.id == "history.tie"; });
    // The transcript's middle ties the preview's prefix: the transcript stays.
    EXPECT_EQ(tie->snippet, "then hello again");
    EXPECT_EQ(tie->title, "hello first");
    // A match across a line feed is not in its own one-line snippet: that field does not count.
    EXPECT_TRUE(SettingsSearch::search("alpha\nbeta", { session("nl", "alpha\nbeta") }, {}, 24).isEmpty());
    const auto untitled = std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.id == "history.untitled"; });
    // With no preview and only spaces in the transcript, the id serves as the title. The snippet
    // comes from the model, the field that matched.
    EXPECT_EQ(untitled->title, "untitled");
    EXPECT_EQ(untitled->snippet, "hello-large");
}

TEST_F(SettingsSearchTest, LimitsAndTiesKeepTheirCollectionOrder)
{
    QList<SessionSummary> many;
    // Thirty equal matches exceed the limit of 24, so the result must be cut. The next check shows
    // that a limit of 0 leaves nothing for a real query, unlike for a blank one.
    for (int i = 0; i < 30; ++i)
        many.append(session(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("zebra talk")));
    EXPECT_EQ(SettingsSearch::search("zebra", many, {}, 24).size(), 24);
    EXPECT_TRUE(SettingsSearch::search("zebra", many, {}, 0).isEmpty());

    // The two titles differ only in case. Trying them both ways round shows that such titles tie
    // and keep the caller's order; a comparison that put one case first would swap the hits in one
    // of the two rounds.
    for (const auto& order : { QStringList { "Apple pie", "apple pie" }, QStringList { "apple pie", "Apple pie" } }) {
        const QList<SessionSummary> twins = { session("a", "x", order.at(0)), session("b", "x", order.at(1)) };
        const auto hits = SettingsSearch::search("pie", twins, {}, 24);
        ASSERT_EQ(hits.size(), 2);
        EXPECT_EQ(hits.at(0).id, "history.a");
        EXPECT_EQ(hits.at(1).id, "history.b");
    }
}

TEST_F(SettingsSearchTest, ASnippetKeepsFortyTwoCharactersAroundTheMatchOnOneLine)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text.append(QChar(u'a' + i % 26));
    const QString ellipsis(QChar(0x2026));
    // The match at 100 with 42 characters before it starts the cut at 58, and 42 + 4 + 42 gives
    // its length of 88. Text remains on both sides, so both ends get an ellipsis; a match at 0 has
    // nothing before it and gets only the closing one.
    EXPECT_EQ(SettingsSearch::snippet(text, { 100, 4 }, 42), ellipsis + text.mid(58, 88) + ellipsis);
    EXPECT_EQ(SettingsSearch::snippet(text, { 0, 4 }, 42), text.left(46) + ellipsis);

    // Exactly 42 characters on either side, the largest text that stays whole. One more letter in
    // front moves the match to 43, and that single dropped letter is enough to bring an ellipsis.
    const QString fits = QString(42, u'x') + "MATCH" + QString(42, u'y');
    EXPECT_EQ(SettingsSearch::snippet(fits, { 42, 5 }, 42), fits);
    const QString oneMore = "w" + fits;
    EXPECT_EQ(SettingsSearch::snippet(oneMore, { 43, 5 }, 42), ellipsis + fits);

    EXPECT_EQ(SettingsSearch::snippet("first line\nthe match\nlast", { 11, 3 }, 42), "first line the match last");
    // A letter with its combining accent is one character of the radius.
    const QString accented = QStringLiteral("e\u0301e\u0301e\u0301XY");
    // The match starts at code unit 6, and two accented letters before it take four units, so the
    // cut falls at 2. Counting units instead would cut at 4 and keep only one letter.
    EXPECT_EQ(SettingsSearch::snippet(accented, { 6, 2 }, 2), ellipsis + accented.mid(2));
}

TEST_F(SettingsSearchTest, ScoreTakesTheBestFieldAndCountsAccents)
{
    EXPECT_EQ(SettingsSearch::score({ "Large", "model" }, "large"), 150);
    EXPECT_EQ(SettingsSearch::score({ "Large v3", "model" }, "LARGE"), 130);
    EXPECT_EQ(SettingsSearch::score({ "Tiny", "model" }, "odel"), 40);
    // No match at all, rather than a low score: unlike the session search, score treats é and e as
    // different letters.
    EXPECT_EQ(SettingsSearch::score({ "Café" }, "cafe"), std::nullopt);
    // The range is in units of the original text: the query has seven letters, but "Straße" has
    // six, because ß folds to two. Taking the length from the query would run past the end.
    EXPECT_EQ(SettingsSearch::findFolded(QStringLiteral("Ein Straße"), "STRASSE"),
        (SettingsSearchHit::Range { 4, 6 }));
}

TEST_F(SettingsSearchTest, SessionHitsFollowSessionsAddedRemovedAndChanged)
{
    QList<SessionSummary> sessions = { session("a", "the quokka smiled"), session("b", "no marsupials here"),
        session("c", QStringLiteral("Quökka crossing")) };
    EXPECT_EQ(ranked("quokka", sessions), (std::vector<Ranked> { { "history.a", 80 }, { "history.c", 80 } }));

    // One gone, one new that leads with the word.
    sessions.removeFirst();
    // Appended last but listed first: a transcript that starts with the word scores 100, one that
    // holds it later 80.
    sessions.append(session("d", "quokka again"));
    EXPECT_EQ(ranked("quokka", sessions), (std::vector<Ranked> { { "history.d", 100 }, { "history.c", 80 } }));

    // A session whose texts changed under the same folder name, in the caller's own list.
    sessions[1].transcript = QStringLiteral("nothing left");
    sessions[0].transcript = QStringLiteral("a café quokka");
    EXPECT_EQ(ranked("quokka", sessions), (std::vector<Ranked> { { "history.d", 100 }, { "history.b", 80 } }));
    EXPECT_EQ(ranked("cafe", sessions), (std::vector<Ranked> { { "history.b", 80 } }));

    // Every session gone.
    EXPECT_EQ(ranked("quokka", {}), std::vector<Ranked> {});
}

TEST_F(SettingsSearchTest, AQueryTypedLetterByLetterFindsWhatItFindsTypedAtOnce)
{
    QList<SessionSummary> sessions;
    const char* const texts[] = { "quokkas and quolls", "Quökka", "a quiet evening", "quo vadis", "the QUOKKA",
        "no match", "quokka-ish", "Ελληνικά quokka" };
    // Sessions 0, 3 and 6 also hold the word in their model. For 3, whose transcript says "quo
    // vadis", that is the only match once the query grows past "quo", hence its 40 at the end.
    for (int i = 0; i < int(std::size(texts)); ++i)
        sessions.append(session(QStringLiteral("s%1").arg(i), QString::fromUtf8(texts[i]), {},
            i % 3 == 0 ? std::optional<QString>(QStringLiteral("quokka-large")) : std::nullopt));
    // Typed at once: after a blank query, as a palette opened afresh.
    const auto atOnce = [&](const QString& query, const QList<SessionSummary>& list) {
        ranked(QString(), list);
        return ranked(query, list);
    };
    QList<SessionSummary> later = sessions;
    later.append(session("late", "a quokka came late"));
    later.removeAt(1);
    // Letters added, a letter taken back, a new word, and the sessions changing mid-word.
    const std::pair<const char*, const QList<SessionSummary>*> steps[] = { { "q", &sessions }, { "qu", &sessions },
        { "quo", &sessions }, { "quok", &sessions }, { "quokk", &later }, { "quokka", &later }, { "quok", &later },
        { "quol", &later }, { "quoll", &later }, { "quolls", &sessions }, { "quolls", &later } };
    for (const auto& [query, list] : steps) {
        // Must run before atOnce, so the result is stored first. Each atOnce call ends with the
        // current query, so the next step's search directly follows the previous step's, as in
        // real typing.
        const auto typed = ranked(QString::fromUtf8(query), *list);
        EXPECT_EQ(typed, atOnce(QString::fromUtf8(query), *list)) << query;
    }
    EXPECT_EQ(ranked("quokka", later),
        (std::vector<Ranked> { { "history.s0", 100 }, { "history.s6", 100 }, { "history.late", 80 },
            { "history.s4", 80 }, { "history.s7", 80 }, { "history.s3", 40 } }));
}

namespace {

// History's rule as it stands: the trimmed query in any of the four texts, case ignored,
// diacritics kept.
QStringList byTheRule(const QList<SessionSummary>& sessions, const QString& query)
{
    const QString q = query.trimmed();
    QStringList ids;
    for (const SessionSummary& s : sessions) {
        if (q.isEmpty() || s.transcript.contains(q, Qt::CaseInsensitive) || s.preview.contains(q, Qt::CaseInsensitive)
            || s.id.contains(q, Qt::CaseInsensitive) || s.model.value_or(QString()).contains(q, Qt::CaseInsensitive))
            ids.append(s.id);
    }
    return ids;
}

// Returns the ids in the order the filter gives them, so comparing with byTheRule also checks that
// the caller's order is kept.
QStringList byTheFilter(const QList<SessionSummary>& sessions, const QString& query)
{
    QStringList ids;
    for (const SessionSummary& s : SettingsSearch::sessionsContaining(sessions, query))
        ids.append(s.id);
    return ids;
}

} // namespace

// History's filter reads the palette's folded texts and leaves exactly the sessions its rule
// does: folded ahead or not, for lists that change, with letters that fold in unusual ways.
TEST_F(SettingsSearchTest, HistorysFilterLeavesExactlyWhatItsRuleLeaves)
{
    // Session j holds "resume" before "RÉSUMÉ": for "résumé" the first place that matches without
    // accents is wrong, and the search has to go on to the second. Others hold the Kelvin sign,
    // the long s and a decomposed é, which match k, s and e followed by a combining accent.
    QList<SessionSummary> sessions = { session("a", QStringLiteral("un café noir")), session("b", "a plain cafe"),
        session("c", QStringLiteral("Eine STRAẞE"), QStringLiteral("Eine STRAẞE")), session("d", QStringLiteral("eine straße")),
        session("e", QStringLiteral("Temperature 300 \u212A")), session("f", QStringLiteral("Ελληνικά ΣΟΦΊΑ")),
        session("g", "x", {}, QStringLiteral("large-v3")), session("2026-03-01T09-00-00", "dated"),
        session("h", QStringLiteral("e\u0301tude")), session("i", QStringLiteral("Long \u017Fong")),
        session("j", QStringLiteral("a resume, then the RÉSUMÉ")), session("k", QStringLiteral("résumé only once")) };
    const QString queries[] = { "", "   ", "cafe", QStringLiteral("CAFÉ"), QStringLiteral("café"), " plain ",
        QStringLiteral("straße"), QStringLiteral("STRAẞE"), "strasse", "k", "300 k", QStringLiteral("σοφία"),
        QStringLiteral("ΣΟΦΙΑ"), "LARGE", "2026-03", QStringLiteral("\u0301"), QStringLiteral("E\u0301"), "etude",
        "long song", "SONG", QStringLiteral("résumé"), "resume", "zzz" };
    // The pass without preparation goes first, so it runs before this test has called
    // prepareSessions at all.
    for (bool ahead : { false, true }) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << (ahead ? "folded ahead" : "folded at the search") << ", round " << round);
            // The second round's list is read anew, with one session changed under its own name.
            QList<SessionSummary> list = sessions;
            if (round == 1) {
                // This QString constructor copies the characters, so every transcript gets a new
                // buffer with equal content. Recognising a text by its address alone would not
                // work here.
                for (SessionSummary& s : list)
                    s.transcript = QString(s.transcript.constData(), s.transcript.size());
                // Session b must now be found by "café" and no longer by "cafe" or "plain",
                // although its id is the same as in the first round.
                list[1].transcript = QStringLiteral("un CAFÉ crème");
            }
            if (ahead)
                SettingsSearch::prepareSessions(list);
            for (const QString& query : queries)
                EXPECT_EQ(byTheFilter(list, query), byTheRule(list, query)) << query.toStdString();
        }
    }
}

// Every character that a comparison ignoring case takes for another folds as that one does, so
// the folded texts never rule out a session that holds the query: History's filter finds each
// such character by its folded partner and the partner by it, as its rule does.
TEST_F(SettingsSearchTest, EveryCharacterFoldsAsItsCasePartnerDoes)
{
    // Each character in a session of its own, and its partner in another list.
    QList<SessionSummary> characters, partners;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (QChar::category(c) == QChar::Other_NotAssigned || QChar::isSurrogate(c))
            continue;
        // Folds one character to one character, as the rule's comparison does; the Kelvin sign,
        // for example, gives a plain k. Characters that fold to themselves have no partner to
        // test.
        const char32_t folded = QChar::toCaseFolded(c);
        if (folded == c)
            continue;
        const QString id = QString::number(uint(c), 16);
        characters.append(session(id, QString::fromUcs4(&c, 1)));
        partners.append(session(id, QString::fromUcs4(&folded, 1)));
    }
    // Guards against a loop that collected next to nothing, which would let the checks below pass
    // without testing much.
    ASSERT_GT(characters.size(), 1000);
    // Both lists were filled together, so index i is a character in one and its partner in the
    // other, under the same id. Searching each list with the other's texts covers both directions.
    for (const auto& [list, queries] : { std::pair { &characters, &partners }, std::pair { &partners, &characters } }) {
        for (qsizetype i = 0; i < list->size(); ++i) {
            const QString& query = queries->at(i).transcript;
            // Checks first that the rule itself finds the session, since otherwise the filter
            // would not have to. It asks for containment, not a single hit, as several characters
            // can share a partner: Σ and ς both fold to σ.
            ASSERT_TRUE(byTheRule(*list, query).contains(list->at(i).id));
            EXPECT_TRUE(byTheFilter(*list, query).contains(list->at(i).id)) << "U+" << list->at(i).id.toStdString();
        }
    }
}

// Long texts of a few letters, so that the query stands at every place of a text, across the
// blocks a search reads at once, at its very end, and in texts barely longer than itself.
TEST_F(SettingsSearchTest, HistorysFilterFindsAQueryAtEveryPlaceOfALongText)
{
    // A fixed seed makes the sequence repeat from run to run. The multiplication wraps at 32 bits
    // by design, and the lowest 8 bits are dropped because they repeat soonest in this kind of
    // generator.
    quint32 seed = 7;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Few letters make short queries turn up often and near misses common. The mix of both cases,
    // a space and an accented letter also brings in folding and trimming.
    const QString letters = QStringLiteral("abAB é");
    const auto text = [&](int length) {
        QString t;
        for (int i = 0; i < length; ++i)
            t += letters[int(next() % uint(letters.size()))];
        return t;
    };
    QList<SessionSummary> sessions;
    // Transcripts run from 0 to 119 characters and previews from 0 to 39, so empty texts and texts
    // shorter than the query occur as well.
    for (int i = 0; i < 300; ++i)
        sessions.append(session(QStringLiteral("s%1").arg(i), text(int(next() % 120)), text(int(next() % 40))));
    SettingsSearch::prepareSessions(sessions);
    for (int length = 1; length <= 24; ++length) {
        for (int k = 0; k < 6; ++k) {
            // Queries come from the same letters as the texts. A long one will seldom occur
            // anywhere, so there the check is mostly that the filter finds nothing the rule does
            // not.
            const QString query = text(length);
            EXPECT_EQ(byTheFilter(sessions, query), byTheRule(sessions, query)) << query.toStdString();
        }
    }
}
