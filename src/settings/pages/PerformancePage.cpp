/*
 * Builds the page's widgets once, then rewrites only their texts and meters from the model's
 * snapshot. The timer, the button and a show event go through refresh(), which repaints the
 * figures through present() only when the model's own refresh returns true. The constructor calls
 * present() directly, so the tiles have content before the first refresh. The timer runs from a
 * show event until the next hide event, so a hidden page takes no timed readings.
 */
#include "settings/pages/PerformancePage.h"

#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkMeters.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/SettingsHighlight.h"
#include "settings/SettingsPageChrome.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace tolvane {

namespace {

constexpr int tileMinimumHeight = 88;
constexpr int meterSegments = 10;
// An empty meter still shows a sliver.
constexpr double meterFloor = 0.05;

double meterFraction(double fraction) { return std::clamp(fraction, meterFloor, 1.0); }

} // namespace

PerformancePage::PerformancePage(MachineSources sources, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_model(std::move(sources), clock)
{
    setObjectName(QStringLiteral("performancePage"));
    m_timer.setInterval(refreshIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(false); });

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::sectionSpacing));

    auto* grid = new QGridLayout;
    grid->setSpacing(int(Ink::cardPadding));
    const std::array<QString, 3> titles { QStringLiteral("App memory"), QStringLiteral("This computer"),
        QStringLiteral("Model on disk") };
    // The index ties a tile's title, value, caption and meter together. present() writes by the
    // same numbers (0 app memory, 1 this computer, 2 model on disk), so reordering the titles
    // means reordering its lines too.
    for (int i = 0; i < 3; ++i) {
        auto* body = new QWidget;
        body->setMinimumHeight(tileMinimumHeight);
        body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); // as wide as the tile
        auto* stack = new QVBoxLayout(body);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(int(Ink::space8));
        stack->addWidget(new InkText(titles[i].toUpper(), InkFont::label(), Ink::inkSecondary));
        m_values[i] = new InkText(QString(), InkFont::metric(), Ink::ink);
        stack->addWidget(m_values[i]);
        m_captions[i] = new InkText(QString(), InkFont::mono11(), Ink::inkSecondary);
        stack->addWidget(m_captions[i]);
        m_meters[i] = new InkSegmentMeter(QStringLiteral("Load"), meterFloor, true, meterSegments);
        stack->addWidget(m_meters[i]);
        stack->addStretch(1); // top-aligned in a tile stretched to its row
        m_tiles[i] = new InkTile(body, false, false);
        // The highlight gets the title as written, "App memory", while the tile shows it in
        // capitals.
        SettingsRowHighlight::markBlock(m_tiles[i], titles[i]);
        grid->addWidget(m_tiles[i], 0, i);
        grid->setColumnStretch(i, 1);
        grid->setColumnMinimumWidth(i, 10);
    }
    column->addLayout(grid);

    auto* overview = new QWidget;
    auto* lines = new QVBoxLayout(overview);
    lines->setContentsMargins(int(Ink::rowPaddingH), int(Ink::rowPaddingV), int(Ink::rowPaddingH),
        int(Ink::rowPaddingV));
    lines->setSpacing(int(Ink::space8));
    m_sentence = new InkText(QString(), InkFont::rowTitle(), Ink::ink, true);
    lines->addWidget(m_sentence);
    lines->addWidget(new InkText(QStringLiteral("The number above is this app's memory, including the model after it has "
                                                "loaded. The model files on disk are separate. Once the model is loaded it "
                                                "stays in memory, so the next session does not read it from disk again."),
        InkFont::mono11(), Ink::inkSecondary, true));
    lines->addWidget(new InkText(QStringLiteral("Recording uses the microphone and screen capture. A spoken session then "
                                                "spends a short burst finishing the words. A quiet session skips that "
                                                "burst. The recording bar closes when the work is done."),
        InkFont::mono11(), Ink::inkSecondary, true));
    column->addWidget(new SettingsSection(QStringLiteral("Overview"), std::nullopt, new InkCard(overview)));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    m_refresh = new InkSecondaryButton(QStringLiteral("Refresh"));
    // The lambda passes true itself. Connected straight to refresh(bool), the signal would hand
    // over its checked state as force.
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { refresh(true); });
    buttons->addWidget(m_refresh);
    column->addLayout(buttons);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPageStack(QStringLiteral("Performance"),
        QStringLiteral("Memory this app is using right now, including the model after it loads."), content));
    // Has to come after the widgets are made, since present() writes through the value, caption,
    // meter and sentence pointers, which are null until then.
    present();
}

void PerformancePage::refresh(bool force)
{
    // On false the labels keep what they show, so a tick without a new snapshot costs no relayout.
    if (m_model.refresh(force))
        present();
}

void PerformancePage::present()
{
    const MachineSnapshot& s = m_model.snapshot();
    m_values[0]->setText(formatMegabytes(s.appBytes));
    m_captions[0]->setText(QStringLiteral("In use right now"));
    m_meters[0]->setFraction(meterFraction(s.memoryShare()));
    m_values[1]->setText(formatMegabytes(s.physicalBytes));
    m_captions[1]->setText(QStringLiteral("%1 processors").arg(s.processorCount));
    // This tile shows the machine's total, not a share of something, so its meter stays full.
    m_meters[1]->setFraction(1);
    m_values[2]->setText(formatMegabytes(s.modelBytes));
    m_captions[2]->setText(s.modelReady ? QStringLiteral("Loaded") : QStringLiteral("Not loaded"));
    m_meters[2]->setFraction(meterFraction(s.modelShare()));
    m_sentence->setText(s.memorySentence());
}

void PerformancePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event that arrives while the timer runs neither reads again nor restarts the
    // interval. Otherwise the reading comes first, because the timer's first tick is a full
    // interval away.
    if (!m_timer.isActive()) {
        refresh(false);
        m_timer.start();
    }
}

void PerformancePage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stopping also makes isActive() false, which lets the next showEvent() refresh at once and
    // start the timer again.
    m_timer.stop();
}

} // namespace tolvane
