#include "settings/PaletteModel.h"

#include "app/Async.h"
#include "settings/SettingsSearch.h"

#include <QFuture>

namespace tolvane {

PaletteModel::PaletteModel(QList<SessionSummary> sessions, QStringList modelTitles,
    std::function<void(const SettingsSearchHit&)> onSelect, std::function<void()> dismiss, QObject* parent)
    : QObject(parent)
    , m_sessions(std::move(sessions))
    , m_modelTitles(std::move(modelTitles))
    , m_onSelect(std::move(onSelect))
    , m_dismiss(std::move(dismiss))
{
    recompute();
}

void PaletteModel::recompute()
{
    // Texts not folded yet would be folded here, on the GUI thread: the settings and models answer
    // now, the sessions once a worker has folded their texts.
    const bool ready = m_query.trimmed().isEmpty() || SettingsSearch::readyToSearch(m_sessions);
    m_results = SettingsSearch::search(m_query, ready ? m_sessions : QList<SessionSummary>(), m_modelTitles,
        SettingsSearch::paletteLimit);
    m_sessionsPending = !ready;
    if (!ready && !m_folding) {
        m_folding = true;
        QFuture<void> folding = runInBackground([sessions = m_sessions] { SettingsSearch::prepareSessions(sessions); });
        folding.then(this, [this] {
            m_folding = false;
            recompute();
        });
    }
    Q_EMIT resultsChanged();
}

void PaletteModel::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    recompute();
    Q_EMIT queryChanged();
    setSelection(0);
}

void PaletteModel::setSelection(int selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void PaletteModel::setSources(QList<SessionSummary> sessions, QStringList modelTitles)
{
    m_sessions = std::move(sessions);
    m_modelTitles = std::move(modelTitles);
    recompute();
}

void PaletteModel::setReading(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    Q_EMIT resultsChanged();
}

QString PaletteModel::noMatchesText() const
{
    return m_reading ? QStringLiteral("No matches so far. Still reading sessions…") : QStringLiteral("No matches");
}

void PaletteModel::move(int step)
{
    const auto n = int(m_results.size());
    if (n == 0)
        return;
    // A stale selection from a longer list still lands inside this one.
    setSelection(((m_selection + step) % n + n) % n);
}

void PaletteModel::activateSelection()
{
    if (m_selection < 0 || m_selection >= m_results.size())
        return;
    const SettingsSearchHit hit = m_results.at(m_selection);
    // Closing first may delete the palette and this model with it: only locals from here on.
    const auto onSelect = m_onSelect;
    if (m_dismiss)
        m_dismiss();
    if (onSelect)
        onSelect(hit);
}

void PaletteModel::dismiss()
{
    if (m_dismiss)
        m_dismiss();
}

void PaletteModel::resetOnAppear()
{
    setQuery(QString());
    setSelection(0);
}

} // namespace tolvane
