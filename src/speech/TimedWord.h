#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

namespace tolvane {

// One recognised word with its times in seconds from the first sample of the recording.
struct TimedWord {
    QString text; // as the engine wrote it; surrounding white space is dropped only when text is built
    double start = 0;
    double end = 0;

    // A NaN time never equals anything.
    friend bool operator==(const TimedWord& a, const TimedWord& b)
    {
        return a.text == b.text && a.start == b.start && a.end == b.end;
    }

    // True for the same stored list, else for equal words position by position.
    static bool arraysEqual(const QList<TimedWord>& a, const QList<TimedWord>& b);

    // The transcript text of a word list: cleaned, trimmed, non-empty texts joined by one space.
    // `stop` is asked as the words are cleaned; true throws CancelledError.
    static QString joinedText(const QList<TimedWord>& words, const std::function<bool()>& stop = {});

    // The stored form: {"text": string, "start": number, "end": number}. Reading requires all
    // three keys with those types and throws DecodingError otherwise.
    QJsonObject toJson() const;
    static TimedWord fromJson(const QJsonValue& value);
    static QJsonArray listToJson(const QList<TimedWord>& words);
    // One unreadable element fails the whole list. `stop` is asked between elements; true throws
    // CancelledError.
    static QList<TimedWord> listFromJson(const QJsonValue& value, const std::function<bool()>& stop = {});
};

} // namespace tolvane
