#pragma once

#include "speech/ModelTransfer.h"

#include <QRect>
#include <functional>
#include <memory>

namespace tolvane {

class AppSettings;
class SessionController;
class Transcribing;

// The session's engine: the router over the HTTP, Whisper and Parakeet transcribers. A failed
// engine falls back through the settings store, so its published selection stays current.
std::shared_ptr<Transcribing> makeDefaultTranscriber();

// What the local engines know of their models: the one answer to whether the selected model is
// on disk or loaded, for the session and the onboarding alike.
LocalModelState appLocalModelState();

// The process's session controller over the real recorder, session files, captures and engine,
// with the island, the toolbar and the overlay's panels on screen.
std::unique_ptr<SessionController> makeSessionController(AppSettings& settings);

// What a model download or deletion calls when it is done: the shared controller preloads the
// selected model.
ModelTransfer::PreloadModel sessionModelPreload();

// Gives the settings window the makers of the pages this build has.
void installSettingsPageMakers();

// Gives the settings snapshot and navigation harnesses their runs over the real windows.
void installSnapshotHarnesses();

// Gives the clipboard history its floating panel in place of the stand-in; made once. The tray
// icon's frame places the panel "near the tray".
void installClipboardHistoryPanel(std::function<QRect()> trayIconFrame = {});

} // namespace tolvane
