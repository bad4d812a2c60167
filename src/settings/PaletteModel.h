#pragma once

#include "documents/SessionLibrary.h"
#include "settings/SettingsSearchHit.h"

#include <QObject>
#include <QStringList>
#include <functional>

namespace tolvane {

// The command palette's state without widgets: the query, the highlighted position and the
// current results. The selection is never clamped: every use checks it against the list.
class PaletteModel : public QObject {
    Q_OBJECT
public:
    PaletteModel(QList<SessionSummary> sessions, QStringList modelTitles,
        std::function<void(const SettingsSearchHit&)> onSelect, std::function<void()> dismiss,
        QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    // A new query highlights the best match again.
    void setQuery(const QString& query);
    int selection() const { return m_selection; }
    void setSelection(int selection);
    const QList<SettingsSearchHit>& results() const { return m_results; }
    // The results leave the sessions out until a worker has folded their texts; then they come
    // again, whole.
    bool sessionsPending() const { return m_sessionsPending; }
    // The settings window's sessions or models changed while the palette is up.
    void setSources(QList<SessionSummary> sessions, QStringList modelTitles);
    // The settings window is still reading the sessions: an empty answer may not be the last word.
    void setReading(bool reading);
    bool reading() const { return m_reading; }
    // What stands in place of the results when there are none.
    QString noMatchesText() const;

    // (selection + step + n) mod n; nothing with no results.
    void move(int step);
    // An invalid position does nothing; else close, then hand the hit on.
    void activateSelection();
    void dismiss();
    void resetOnAppear();

Q_SIGNALS:
    void queryChanged();
    void selectionChanged();
    void resultsChanged();

private:
    void recompute();

    QList<SessionSummary> m_sessions;
    QStringList m_modelTitles;
    std::function<void(const SettingsSearchHit&)> m_onSelect;
    std::function<void()> m_dismiss;
    QString m_query;
    int m_selection = 0;
    QList<SettingsSearchHit> m_results;
    bool m_sessionsPending = false;
    bool m_reading = false;
    bool m_folding = false;
};

} // namespace tolvane
