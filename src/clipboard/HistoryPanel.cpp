/*
 * Draws nothing and only keeps a visible flag with a log line per step; a repeated hide is silent,
 * while show and hideForPaste log on every call.
 */
#include "clipboard/HistoryPanel.h"

#include "app/Logger.h"

namespace tolvane {

void LoggingHistoryPanel::show()
{
    m_visible = true;
    logs::clipboard.info(QStringLiteral("history panel: show"));
}

void LoggingHistoryPanel::hide(bool animated)
{
    if (!m_visible)
        return;
    m_visible = false;
    logs::clipboard.info(animated ? QStringLiteral("history panel: hide") : QStringLiteral("history panel: hide at once"));
}

void LoggingHistoryPanel::hideForPaste()
{
    m_visible = false;
    logs::clipboard.info(QStringLiteral("history panel: hide for paste"));
}

} // namespace tolvane
