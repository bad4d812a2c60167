#pragma once

#include <QString>
#include <cmath>

namespace tolvane {

// The state of the one session machine.
struct SessionPhase {
    enum class Kind { downloading, idle, recording, finishing, preparingModel, transcribing };

    Kind kind = Kind::idle;
    double fraction = 0; // downloading only: 0…1

    static SessionPhase idle() { return { Kind::idle, 0 }; }
    static SessionPhase recording() { return { Kind::recording, 0 }; }
    static SessionPhase finishing() { return { Kind::finishing, 0 }; }
    static SessionPhase preparingModel() { return { Kind::preparingModel, 0 }; }
    static SessionPhase transcribing() { return { Kind::transcribing, 0 }; }
    static SessionPhase downloading(double fraction) { return { Kind::downloading, fraction }; }

    bool is(Kind k) const { return kind == k; }
    // Saving, preparing, downloading or transcribing: the island shows the processing bars.
    bool isProcessing() const
    {
        return kind == Kind::finishing || kind == Kind::preparingModel || kind == Kind::downloading
            || kind == Kind::transcribing;
    }

    // Downloading values are equal when their fractions compare equal (a NaN never does).
    friend bool operator==(const SessionPhase& a, const SessionPhase& b)
    {
        return a.kind == b.kind && (a.kind != Kind::downloading || a.fraction == b.fraction);
    }

    // The short status of the island and the panel.
    QString statusText() const;
    // The case name; downloading with its fraction in parentheses.
    QString description() const;
};

} // namespace tolvane
