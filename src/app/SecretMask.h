#pragma once

#include <QString>

namespace tolvane {

// Secrets this process sent to another one (the transcription server's API key). A server may
// echo what it was sent in an error answer, and that text is shown, pasted, stored and logged:
// every such text passes through maskSentSecrets before it is cut or goes anywhere.
void rememberSentSecret(const QString& secret);
// The text with every remembered secret replaced by "<redacted>". Thread-safe.
QString maskSentSecrets(QString text);

} // namespace tolvane
