#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace tolvane {

struct OwnWriteBracket;

// What the session clipboard needs of the clipboard history: the store's own-write bracket, the
// history setting, and the record of a session result. The history controller installs its
// implementation at launch; until then the session clipboard writes without history.
class ClipboardHistoryHooks {
public:
    virtual ~ClipboardHistoryHooks() = default;

    virtual OwnWriteBracket& ownWrites() = 0;
    // The setting "clipboard.historyEnabled".
    virtual bool historyEnabled() const = 0;
    // The transcript and the marked-up image of one of the app's own sessions, as one entry.
    virtual void recordSessionResult(const std::optional<QString>& text, const std::optional<QByteArray>& png) = 0;

    static ClipboardHistoryHooks* installed();
    static void install(std::shared_ptr<ClipboardHistoryHooks> hooks);
};

} // namespace tolvane
