#include "speech/TimedWord.h"

#include "app/DecodingError.h"
#include "speech/TranscriptCleanup.h"

#include <QStringList>

namespace tolvane {

bool TimedWord::arraysEqual(const QList<TimedWord>& a, const QList<TimedWord>& b)
{
    if (a.size() != b.size())
        return false;
    if (a.constData() == b.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

QString TimedWord::joinedText(const QList<TimedWord>& words)
{
    QStringList texts;
    for (const TimedWord& word : cleanTimedWords(words)) {
        const QString text = word.text.trimmed();
        if (!text.isEmpty())
            texts << text;
    }
    return cleanTranscriptText(texts.join(QLatin1Char(' ')));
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

QList<TimedWord> TimedWord::listFromJson(const QJsonValue& value)
{
    if (!value.isArray())
        throw DecodingError(QStringLiteral("A list of timed words is not a JSON array."));
    QList<TimedWord> words;
    for (const QJsonValue& element : value.toArray())
        words.append(fromJson(element));
    return words;
}

} // namespace tolvane
