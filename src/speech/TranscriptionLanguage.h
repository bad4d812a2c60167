#pragma once

#include <QHashFunctions>
#include <QString>
#include <vector>

namespace tolvane {

// The languages the user can pick for dictation ("speech.language") and the built-in model
// recommended for each.
namespace TranscriptionLanguage {

struct Choice {
    QString code; // stored in "speech.language"; "auto" lets the engine detect the language
    QString name;
    QString flag;
    bool operator==(const Choice&) const = default;
};

const std::vector<Choice>& choices();
// A code that is not exactly one of the choices' codes becomes "en".
QString normalizedCode(const QString& code);
bool isKnownCode(const QString& code);
const Choice& choice(const QString& code);
// The codes the multilingual Parakeet v3 model covers (English and "auto" are not among them).
bool isParakeetV3Code(const QString& code);
QString recommendedModel(const QString& code, bool appleSilicon);
QString recommendationText(const QString& code, bool appleSilicon);

} // namespace TranscriptionLanguage

inline size_t qHash(const TranscriptionLanguage::Choice& c, size_t seed = 0)
{
    return qHashMulti(seed, c.code, c.name, c.flag);
}

} // namespace tolvane
