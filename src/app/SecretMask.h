#pragma once

#include <QList>
#include <QString>

namespace tolvane {

// Secrets this process sent to another one (the transcription server's API key). A server may
// echo what it was sent in an error answer, and that text is shown, pasted, stored and logged:
// every such text passes through maskSentSecrets before it is cut or goes anywhere.
void rememberSentSecret(const QString& secret);
// The text with every remembered secret replaced by "<redacted>", in every form a server may
// echo it: as sent, JSON-escaped ("\/", "\u002F"), percent-encoded ("%2F"), as an HTML character
// reference ("&#x2F;", "&sol;"), and those forms nested in one another (a JSON answer quoted in
// another) up to four levels deep. A secret with at least 12 ASCII letters and digits, in runs of
// three or more on average, is also masked in any escape that keeps them: each stretch of the text
// (or of one of those decoded levels) holding its runs in order, with no more than 20 characters
// of any kind in place of each other character of the secret, is masked whole. A "<redacted>"
// already in the text stays as it is. Thread-safe.
QString maskSentSecrets(QString text);
// The same with the given secrets in place of the remembered ones.
QString maskSecrets(QString text, QList<QString> secrets);

} // namespace tolvane
