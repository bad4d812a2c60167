/*
 * Compares lists of timed words, turns them into transcript text and moves them to and from JSON.
 * Text is cleaned twice, first as words and then as one joined string, and JSON reading checks
 * each value before a word is built. Cancellation and bad input both leave by exception, so no
 * caller receives a partial result.
 */
#include "speech/TimedWord.h"

#include "app/DecodingError.h"
#include "platform/Cancellation.h"
#include "speech/TranscriptCleanup.h"


namespace tolvane {

bool TimedWord::arraysEqual(const QList<TimedWord>& a, const QList<TimedWord>& b)
{
    if (a.size() != b.size())
        return false;
    // An unmodified copy shares its storage, so this skips the walk and also makes a list holding
    // a NaN time equal to itself.
    if (a.constData() == b.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

QString TimedWord::joinedText(const QList<TimedWord>& words, const std::function<bool()>& stop)
{
    const QList<TimedWord> cleaned = cleanTimedWords(words, stop);
    // An upper bound: trimming only shortens a word, and the extra one covers its space, so the
    // appends below never outgrow the reservation.
    qsizetype length = 0;
    for (const TimedWord& word : cleaned)
        length += word.text.size() + 1;
    // Joined word by word, the stop asked between them, from views rather than trimmed copies: a
    // transcript of hours is tens of megabytes, and filling that much fresh memory in one go took
    // seconds on a busy machine.
    QString joined;
    joined.reserve(length);
    for (const TimedWord& word : cleaned) {
        throwIfStopped(stop);
        const QStringView text = QStringView(word.text).trimmed();
        if (text.isEmpty())
            continue;
        if (!joined.isEmpty())
            joined.append(QLatin1Char(' '));
        joined.append(text);
    }
    // The second cleaning catches tags the word pass cannot see: "[music" and "playing]" are each
    // kept as words, but joined they form "[music playing]", which is removed here.
    return cleanTranscriptText(joined, stop);
}

QJsonObject TimedWord::toJson() const
{
    return QJsonObject { { QStringLiteral("text"), text }, { QStringLiteral("start"), start },
        { QStringLiteral("end"), end } };
}

TimedWord TimedWord::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw DecodingError(QStringLiteral("A timed word is not a JSON object."));
    const QJsonObject object = value.toObject();
    const auto field = [&](const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        // Only a missing key is undefined; a JSON null gets past here and fails the type check
        // below.
        if (v.isUndefined())
            throw DecodingError(QStringLiteral("A timed word has no \"%1\".").arg(QLatin1String(key)));
        return v;
    };
    const QJsonValue text = field("text"), start = field("start"), end = field("end");
    if (!text.isString() || !start.isDouble() || !end.isDouble())
        throw DecodingError(QStringLiteral("A timed word has a value of the wrong type."));
    return TimedWord { text.toString(), start.toDouble(), end.toDouble() };
}

QJsonArray TimedWord::listToJson(const QList<TimedWord>& words)
{
    QJsonArray array;
    for (const TimedWord& word : words)
        array.append(word.toJson());
    return array;
}

QList<TimedWord> TimedWord::listFromJson(const QJsonValue& value, const std::function<bool()>& stop)
{
    if (!value.isArray())
        throw DecodingError(QStringLiteral("A list of timed words is not a JSON array."));
    QList<TimedWord> words;
    for (const QJsonValue& element : value.toArray()) {
        throwIfStopped(stop);
        words.append(fromJson(element));
    }
    return words;
}

} // namespace tolvane
