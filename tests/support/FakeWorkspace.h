#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace tolvane::test {

// Counts relaunches and records what it was asked to open instead of starting anything; the
// test says which application is in front.
class FakeWorkspace final : public Workspace {
public:
    bool relaunchSucceeds = true;
    int relaunches = 0;
    int waits = 0;
    std::optional<FrontApplication> front;
    QStringList revealed;
    QStringList openedFolders;
    QList<QUrl> openedUrls;

    bool relaunch() override
    {
        ++relaunches;
        return relaunchSucceeds;
    }
    void waitForRelaunchedPredecessor(int) override { ++waits; }
    void revealFile(const QString& path) override { revealed.append(path); }
    void openFolder(const QString& path) override { openedFolders.append(path); }
    void openUrl(const QUrl& url) override { openedUrls.append(url); }
    std::optional<FrontApplication> frontApplication() const override { return front; }
    // Brings the application forward when it is one of the running ones.
    bool activateApplication(const QString& identifier) override
    {
        activated.append(identifier);
        if (!running.contains(identifier))
            return false;
        activate(FrontApplication { 0, identifier, identifier });
        return true;
    }
    QStringList running; // identifiers of the applications that have windows
    QStringList activated;

    // Another application comes to the front (none: no application is known).
    void activate(std::optional<FrontApplication> app)
    {
        front = std::move(app);
        Q_EMIT frontApplicationChanged();
    }
};

} // namespace tolvane::test
