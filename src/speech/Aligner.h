#pragma once

#include "speech/TimedWord.h"

#include <QList>

namespace tolvane {

// Files the words of a finished session under its captures: each word goes to the first capture
// mark it precedes (by its start), and words after the last mark form the closing note.
namespace Aligner {

struct Group {
    QList<TimedWord> words;
    QList<TimedWord> closingNote; // only ever filled in the last group

    friend bool operator==(const Group& a, const Group& b)
    {
        return TimedWord::arraysEqual(a.words, b.words) && TimedWord::arraysEqual(a.closingNote, b.closingNote);
    }
};

// One group per mark, in mark order; marks and end are seconds on the recording's time line.
QList<Group> align(const QList<TimedWord>& words, const QList<double>& marks, double end);

} // namespace Aligner

} // namespace tolvane
