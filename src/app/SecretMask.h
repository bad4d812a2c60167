#pragma once

#include <QString>

namespace tolvane {

// Secrets this process sent to another one (the transcription server's API key). A server may
// echo what it was sent in an error answer, and that text is shown, pasted, stored and logged:
// every such text passes through maskSentSecrets before it is cut or goes anywhere.
void rememberSentSecret(const QString& secret);
// The text with every remembered secret replaced by "<redacted>", in every form a server may
// echo it: as sent, JSON-escaped ("\/", "\u002F"), percent-encoded ("%2F"), as an HTML character
// reference ("&#x2F;"), and those forms nested in one another (a JSON answer quoted in another)
// up to a few levels deep. A "<redacted>" already in the text stays as it is. Thread-safe.
QString maskSentSecrets(QString text);

} // namespace tolvane
