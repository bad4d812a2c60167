#include "speech/Aligner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::Aligner {

namespace {

// A total order with NaN after every number, so sorting stays well defined on bad engine times.
bool before(double a, double b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

} // namespace

QList<Group> align(const QList<TimedWord>& words, const QList<double>& marks, double end)
{
    if (marks.isEmpty())
        return {};
    QList<TimedWord> sorted = words;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TimedWord& a, const TimedWord& b) {
        if (before(a.start, b.start))
            return true;
        if (before(b.start, a.start))
            return false;
        return before(a.end, b.end);
    });

    QList<Group> groups(marks.size());
    const double groupLimit = end + 0.001;
    double previous = -std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i < marks.size(); ++i) {
        for (const TimedWord& word : sorted) {
            if (word.start > previous && word.start <= marks[i] && word.start <= groupLimit)
                groups[i].words.append(word);
        }
        previous = marks[i];
    }

    // Only the last mark of the list bounds the closing note, even when marks are out of order.
    const double tailLimit = end + 0.05;
    const double lastMark = marks.last();
    for (const TimedWord& word : sorted) {
        if (word.start > lastMark && word.start <= tailLimit)
            groups.last().closingNote.append(word);
    }
    return groups;
}

} // namespace tolvane::Aligner
