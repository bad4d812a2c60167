#pragma once

#include <QString>

// The keys of the user preferences in the user defaults, one name each. AppSettings owns the values;
// code that reads a key on its own (off the GUI thread, or below the store) takes the name from here.
// Names only: this header includes nothing of the app.
namespace tolvane::SettingsKeys {

// Shortcuts. A chord is kept as two integers, its key code and its modifier mask.
inline constexpr QLatin1StringView chordKeyCode { "hotkey.keyCode" };
inline constexpr QLatin1StringView chordModifiers { "hotkey.modifiers" };
inline constexpr QLatin1StringView cancelChordKeyCode { "hotkey.cancel.keyCode" };
inline constexpr QLatin1StringView cancelChordModifiers { "hotkey.cancel.modifiers" };
inline constexpr QLatin1StringView clipboardChordKeyCode { "clipboard.hotkey.keyCode" };
inline constexpr QLatin1StringView clipboardChordModifiers { "clipboard.hotkey.modifiers" };
inline constexpr QLatin1StringView hotkeyBehavior { "hotkey.behavior" };
// The older Boolean form of the behaviour: still written beside it, read when the behaviour is absent.
inline constexpr QLatin1StringView pushToTalk { "hotkey.pushToTalk" };
// Present once the old default start chord has been replaced by the solo key.
inline constexpr QLatin1StringView chordMigrated { "hotkey.migratedToOptionSpace" };
inline constexpr QLatin1StringView screenshotKey { "session.screenshotKey" };
inline constexpr QLatin1StringView annotateKey { "session.annotateKey" };

// General.
inline constexpr QLatin1StringView islandStyle { "island.style" };
inline constexpr QLatin1StringView soundEnabled { "sound.enabled" };
inline constexpr QLatin1StringView soundVolume { "sound.volume" };
inline constexpr QLatin1StringView soundTheme { "sound.theme" };
inline constexpr QLatin1StringView inputDeviceUID { "audio.inputUID" };
inline constexpr QLatin1StringView raiseInputVolume { "audio.raiseVolume" };
inline constexpr QLatin1StringView defaultTool { "tool.default" };
inline constexpr QLatin1StringView defaultColorName { "ink.default" };
inline constexpr QLatin1StringView launchAtLogin { "app.launchAtLogin" };
inline constexpr QLatin1StringView keepWindowOnTop { "app.windowOnTop" };
inline constexpr QLatin1StringView errorLogging { "app.errorLog" };
inline constexpr QLatin1StringView showInDock { "app.showInDock" };
inline constexpr QLatin1StringView appearance { "app.appearance" };

// Sessions.
inline constexpr QLatin1StringView silenceStopSeconds { "session.silenceStop" };
inline constexpr QLatin1StringView maxSessionMinutes { "session.maxMinutes" };
inline constexpr QLatin1StringView normalizeSpeech { "session.normalize" };
inline constexpr QLatin1StringView pasteOnStop { "session.pasteOnStop" };
inline constexpr QLatin1StringView returnOnShift { "session.returnOnShift" };
inline constexpr QLatin1StringView capitalizeTranscript { "session.capitalize" };

// Speech.
inline constexpr QLatin1StringView speechModel { "speech.model" };
inline constexpr QLatin1StringView transcriptionLanguage { "speech.language" };
inline constexpr QLatin1StringView speechEngine { "speech.engine" };
inline constexpr QLatin1StringView customModels { "speech.customModels" };
inline constexpr QLatin1StringView customModelID { "speech.customModelID" };
inline constexpr QLatin1StringView openAIBaseURL { "speech.openai.baseURL" };
inline constexpr QLatin1StringView openAIModel { "speech.openai.model" };

// Clipboard history.
inline constexpr QLatin1StringView clipboardHistoryEnabled { "clipboard.historyEnabled" };
inline constexpr QLatin1StringView clipboardHistoryLimit { "clipboard.historyLimit" };
inline constexpr QLatin1StringView clipboardPasteAutomatically { "clipboard.pasteAutomatically" };
inline constexpr QLatin1StringView clipboardPasteWithoutFormatting { "clipboard.pasteWithoutFormatting" };
inline constexpr QLatin1StringView clipboardSaveFiles { "clipboard.saveFiles" };
inline constexpr QLatin1StringView clipboardSaveImages { "clipboard.saveImages" };
inline constexpr QLatin1StringView clipboardSaveText { "clipboard.saveText" };
inline constexpr QLatin1StringView clipboardSortMode { "clipboard.sortMode" };
inline constexpr QLatin1StringView clipboardPopupPosition { "clipboard.popupPosition" };
inline constexpr QLatin1StringView clipboardPinEdge { "clipboard.pinEdge" };
inline constexpr QLatin1StringView clipboardImageHeight { "clipboard.imageHeight" };
inline constexpr QLatin1StringView clipboardPreviewDelayMs { "clipboard.previewDelayMs" };
inline constexpr QLatin1StringView clipboardShowSearchField { "clipboard.showSearchField" };
inline constexpr QLatin1StringView clipboardShowFooter { "clipboard.showFooter" };
inline constexpr QLatin1StringView clipboardIgnoredApps { "clipboard.ignoredApps" };
inline constexpr QLatin1StringView clipboardIgnoreConcealed { "clipboard.ignoreConcealed" };
inline constexpr QLatin1StringView clipboardCapturePaused { "clipboard.capturePaused" };
inline constexpr QLatin1StringView clipboardClearOnQuit { "clipboard.clearOnQuit" };
inline constexpr QLatin1StringView clipboardClearSystemClipboard { "clipboard.clearSystemClipboard" };

} // namespace tolvane::SettingsKeys
