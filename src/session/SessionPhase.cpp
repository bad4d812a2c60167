/*
 * Turns a phase into user-facing status text and into a plain case name; both switches list every
 * kind without a default, and the return after them covers a value outside the enum.
 */
#include "session/SessionPhase.h"

namespace tolvane {

QString SessionPhase::statusText() const
{
    switch (kind) {
    case Kind::recording:
        return QStringLiteral("Recording");
    case Kind::finishing:
        return QStringLiteral("Saving");
    case Kind::preparingModel:
        return QStringLiteral("Preparing model");
    case Kind::transcribing:
        return QStringLiteral("Transcribing");
    case Kind::idle:
        return {};
    // Under 1% the number is left out, so "0%" is never shown: 0.009 gives the bare label, 0.01
    // gives "1%" and 0.125 is 12.5, shown as "13%".
    case Kind::downloading:
        // A NaN fails the comparison and shows no percentage.
        if (!(fraction >= 0.01))
            return QStringLiteral("Downloading model");
        // std::round rounds halves away from zero.
        return QStringLiteral("Downloading model %1%").arg(qint64(std::round(fraction * 100.0)));
    }
    return {};
}

QString SessionPhase::description() const
{
    switch (kind) {
    case Kind::downloading:
        return QStringLiteral("downloading(%1)").arg(fraction);
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::recording:
        return QStringLiteral("recording");
    case Kind::finishing:
        return QStringLiteral("finishing");
    case Kind::preparingModel:
        return QStringLiteral("preparingModel");
    case Kind::transcribing:
        return QStringLiteral("transcribing");
    }
    return {};
}

} // namespace tolvane
