#pragma once

#include <QString>

namespace tolvane {

// "Application Support" here is the XDG data home (~/.local/share).
QString applicationSupportDirectory();

// The app's own folder in it, "Scrivolt". Not created here.
QString scrivoltSupportDirectory();

// Creates the folder and every missing parent; the folders this creates are private to the
// user (0700), since they hold transcripts, logs and clipboard contents.
bool makePrivateDirectory(const QString& path);

} // namespace tolvane
