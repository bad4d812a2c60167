#pragma once

#include "platform/Workspace.h"

#include <QStringList>
#include <optional>
#include <sys/types.h>

namespace tolvane {

class LinuxWorkspace final : public Workspace {
public:
    // The program and its arguments as this process was started (argv, the program first).
    LinuxWorkspace(QString program, QStringList arguments);

    bool relaunch() override;
    void waitForRelaunchedPredecessor(int timeoutMs = 5000) override;

    // The argument a relaunched instance carries: "--relaunched-from=<pid>".
    static QString predecessorArgument(pid_t pid);
    static std::optional<pid_t> predecessorIn(const QStringList& arguments);
    // The arguments for the new instance: ours without an older predecessor argument, plus ours.
    static QStringList relaunchArguments(const QStringList& arguments, pid_t self);

private:
    QString m_program;
    QStringList m_arguments;
};

} // namespace tolvane
