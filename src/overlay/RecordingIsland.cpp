/*
 * Draws the recording island from a single State value: pane, dot and clock, waveform, and a
 * capture chip or percent text. RecordingIslandFace compares each new state with the old one,
 * repaints the part that changed and runs the dot's pulse. RecordingIslandView rebuilds the state
 * from its source callbacks and the motion whenever one of their signals arrives, while
 * RecordingIslandDemo sets a fixed state once. The layout is worked out anew from the state at
 * each use, so the rectangles used for repainting and for drawing agree.
 */
#include "overlay/RecordingIsland.h"

#include "app/AppSettings.h"
#include "app/Formatters.h"
#include "design/DesignTokens.h"
#include "design/FontMetrics.h"
#include "design/InkPaint.h"
#include "design/InkSurfaces.h"
#include "design/ReduceMotion.h"
#include "diagnostics/PerfSuite.h"
#include "overlay/CaptureCountChip.h"
#include "overlay/IslandMotion.h"
#include "overlay/LiveWaveform.h"
#include "session/SessionController.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

constexpr double kPulseLow = 0.35;
constexpr int kPulseHalfMs = 850;

const QEasingCurve& easeInOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

QFont textFont(double size) { return FontMetrics::font(size, QFont::Normal, true); }

} // namespace

double RecordingIslandFace::slotOpacity(double slot)
{
    // Written this way round so that NaN, like a negative slot, gives 0.
    if (!(slot >= 0))
        return 0;
    // The part is fully opaque before its slot has finished opening: 0.36 gives 0.5, and anything
    // from 0.72 up gives 1.
    return std::min(slot / 0.72, 1.0);
}

RecordingIslandFace::RecordingIslandFace(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

RecordingIslandFace::~RecordingIslandFace() = default;

IslandLayout RecordingIslandFace::layout() const
{
    const IslandSlots& s = m_state.slots;
    return islandLayout(m_state.style, m_state.captures, s);
}

QSize RecordingIslandFace::sizeHint() const
{
    const IslandLayout l = layout();
    // Rounded up, so a fractional layout such as 200.2 gets 201 pixels and its edge is not cut
    // off.
    return QSize(int(std::ceil(l.panelWidth)), int(std::ceil(l.panelHeight)));
}

QRectF RecordingIslandFace::dotRect() const
{
    const IslandLayout l = layout();
    const IslandMetrics& m = l.metrics;
    // Dot, gap and clock are centred as one block. With a block of 50, an inset of 12 and a lead
    // width of 60 the dot starts at 12 + 5 = 17. While the lead is narrower than the block, say
    // 30, it starts at 12 - 10 = 2, and the clip in paintEvent trims both sides evenly.
    const double content = m.dotSize + l.dotSpacing + islandClockTextWidth(m.textSize);
    const double left = m.inset + (l.leadWidth - content) / 2;
    return QRectF(left, l.height / 2 - m.dotSize / 2, m.dotSize, m.dotSize);
}

QRectF RecordingIslandFace::clockRect() const
{
    const IslandLayout l = layout();
    const IslandMetrics& m = l.metrics;
    const QRectF dot = dotRect();
    // Measured from the dot, so the two stay together while the lead width animates.
    return QRectF(dot.right() + l.dotSpacing, l.height / 2 - m.controlHeight / 2, islandClockTextWidth(m.textSize),
        m.controlHeight);
}

QRectF RecordingIslandFace::waveRect() const
{
    const IslandLayout l = layout();
    return QRectF(l.metrics.inset + l.leadWidth + l.leadGap, l.height / 2 - l.waveHeight / 2, l.waveWidth, l.waveHeight);
}

QRectF RecordingIslandFace::sideRect() const
{
    const IslandLayout l = layout();
    const QRectF wave = waveRect();
    // The side group hangs on the wave's right edge, which itself follows the lead, so a change of
    // lead width shifts everything after it.
    return QRectF(wave.right() + l.sideGap, l.height / 2 - l.metrics.controlHeight / 2, l.sideWidth,
        l.metrics.controlHeight);
}

void RecordingIslandFace::setState(const State& state)
{
    // The old state is copied before it is overwritten, because the comparisons below decide how
    // much to repaint.
    const State old = m_state;
    m_state = state;
    const bool sameLayout = old.style == state.style && old.slots == state.slots && old.captures == state.captures;
    // A change in style, slots or captures can alter the size, so the parent layout is told as
    // well; the other changes here need only a full repaint.
    if (!sameLayout || old.shown != state.shown || old.pulses != state.pulses || old.percentText != state.percentText) {
        if (!sameLayout)
            updateGeometry();
        update();
    } else if (formatElapsed(old.elapsed) != formatElapsed(state.elapsed)) {
        update(clockRect().toAlignedRect());
    }
    // Runs on every call, because a change in the shown flag, the pulse flag or a slot can start
    // or stop the animation.
    updatePulse();
}

void RecordingIslandFace::setLevels(std::function<const std::vector<double>&()> levels)
{
    // The function returns a reference, so the vector behind it has to stay alive while the bars
    // are painted.
    m_levels = std::move(levels);
    levelsChanged();
}

void RecordingIslandFace::levelsChanged()
{
    // The extra pixel on each side takes in the antialiased edges of the bars.
    if (m_state.shown)
        update(waveRect().toAlignedRect().adjusted(-1, -1, 1, 1));
}

qreal RecordingIslandFace::pulseOpacity() const { return m_state.pulses ? m_pulseOpacity : 1.0; }

bool RecordingIslandFace::isPulsing() const { return m_pulse && m_pulse->state() == QAbstractAnimation::Running; }

void RecordingIslandFace::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The pulse depends on isVisible, so it is checked again here and in hideEvent; a hidden
    // island runs no animation.
    updatePulse();
}

void RecordingIslandFace::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updatePulse();
}

void RecordingIslandFace::updatePulse()
{
    // Takes the larger of the dot and clock slots, as paintEvent does for the lead group, so the
    // pulse stops once that group is fully transparent.
    const bool wanted = m_state.pulses && m_state.shown && isVisible()
        && slotOpacity(std::max(m_state.slots.dot, m_state.slots.clock)) > 0;
    if (!wanted) {
        if (m_pulse) {
            m_pulse->stop();
            m_pulseOpacity = kPulseLow;
        }
        return;
    }
    // A running pulse is left alone; otherwise each refresh would throw the dot back to its lowest
    // opacity.
    if (isPulsing())
        return;
    if (!m_pulse) {
        // 0.35 → 1 → 0.35 over two eased halves of 0.85 s, for as long as it shows.
        m_pulse = new QVariantAnimation(this);
        m_pulse->setStartValue(0.0);
        m_pulse->setEndValue(1.0);
        m_pulse->setDuration(2 * kPulseHalfMs);
        m_pulse->setLoopCount(-1);
        connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            const double t = value.toDouble();
            // Folds one run into a rise and a fall: 0.25 and 0.75 both give 0.5, which the
            // symmetric curve keeps at 0.5, for an opacity of about 0.35 + 0.65 * 0.5 = 0.675.
            const double half = t < 0.5 ? 2 * t : 2 * (1 - t);
            m_pulseOpacity = kPulseLow + (1 - kPulseLow) * easeInOut().valueForProgress(half);
            update(dotRect().toAlignedRect().adjusted(-1, -1, 1, 1));
        });
    }
    m_pulseOpacity = kPulseLow;
    m_pulse->start();
}

void RecordingIslandFace::paintEvent(QPaintEvent* event)
{
    if (PerfSuite::isMeasuring())
        PerfSuite::countRender(QStringLiteral("island"));
    if (!m_state.shown)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const IslandLayout l = layout();
    const IslandMetrics& m = l.metrics;
    const IslandSlots& s = m_state.slots;
    // The groups outside the area to be repainted are skipped, so a pulse step need not draw the
    // waveform or the chip.
    const QRect dirty = event->rect();

    InkDoublePane::paint(painter, QRectF(0, 0, l.panelWidth, l.panelHeight), Ink::cardRadius, Ink::lineWidth,
        Ink::paper.current(), false);

    // Lead group: dot and clock, clipped to the group's animated width.
    const double leadOpacity = slotOpacity(std::max(s.dot, s.clock));
    const QRectF lead(m.inset, l.height / 2 - m.controlHeight / 2, l.leadWidth, m.controlHeight);
    if (l.leadWidth > 0 && leadOpacity > 0 && dirty.intersects(lead.toAlignedRect())) {
        painter.save();
        painter.setClipRect(lead);
        // The pulse applies to the dot alone; the clock's opacity is set afresh below from its own
        // slot.
        painter.setOpacity(leadOpacity * pulseOpacity());
        painter.fillRect(dotRect(), Ink::recording.current());
        painter.setOpacity(slotOpacity(s.clock));
        InkPaint::plainText(painter, clockRect(), Qt::AlignLeft | Qt::AlignVCenter, formatElapsed(m_state.elapsed),
            textFont(m.textSize), Ink::inkSecondary.current());
        painter.restore();
    }

    const QRectF wave = waveRect();
    // Uses the same one-pixel margin as levelsChanged, so a repaint that touches just the edge
    // still draws the bars.
    if (dirty.intersects(wave.toAlignedRect().adjusted(-1, -1, 1, 1))) {
        // Gives the conditional below a vector of the same type to refer to, so the levels are
        // passed on without a copy.
        static const std::vector<double> none;
        WaveformBars::paint(painter, wave, m_levels ? m_levels() : none, Ink::ink.current());
    }

    // Side group: the chip or the percent text, clipped to the group's animated width.
    const QRectF side = sideRect();
    if (l.sideWidth > 0 && dirty.intersects(side.toAlignedRect().adjusted(-1, -1, 1, 1))) {
        painter.save();
        painter.setClipRect(side);
        if (const double chip = slotOpacity(s.chip); chip > 0) {
            painter.save();
            painter.setOpacity(chip);
            // The chip grows as its slot opens: 0 gives 0.88, 0.5 gives 0.94 and 1 gives full
            // size. With reduced motion it only fades.
            const double scale = reduceMotionEnabled() ? 1.0 : 0.88 + 0.12 * std::clamp(s.chip, 0.0, 1.0);
            // The origin moves to the middle of the side group before scaling, so the chip grows
            // from its centre and not from a corner.
            painter.translate(side.center());
            painter.scale(scale, scale);
            // The count is held at 1 or more, so a chip still fading while there are no captures
            // does not show 0.
            CaptureCountChip::paint(painter, QPointF(0, 0), std::max(m_state.captures, 1), Ink::ink.current(),
                m.textSize, m.chipIconSize, m.controlHeight);
            painter.restore();
        }
        // Chip and percent share the same rectangle and are tested separately, so during a change
        // from one to the other both may be drawn, each at its own opacity.
        if (const double percent = slotOpacity(s.percent); percent > 0) {
            painter.setOpacity(percent);
            InkPaint::plainText(painter, side, Qt::AlignCenter, m_state.percentText, textFont(m.textSize),
                Ink::inkSecondary.current());
        }
        painter.restore();
    }
}

// --- the island view

RecordingIslandView::RecordingIslandView(IslandSource source, IslandMotion& motion, LiveWaveform& waveform,
    QWidget* parent)
    : RecordingIslandFace(parent)
    , m_source(std::move(source))
    , m_motion(&motion)
    , m_waveform(&waveform)
{
    setLevels([waveform = m_waveform]() -> const std::vector<double>& {
        static const std::vector<double> none;
        return waveform ? waveform->levels() : none;
    });
    connect(&waveform, &LiveWaveform::levelsChanged, this, &RecordingIslandFace::levelsChanged);
    connect(&motion, &IslandMotion::presenceChanged, this, &RecordingIslandView::refresh);
    connect(&motion, &IslandMotion::slotsChanged, this, &RecordingIslandView::refresh);
    // Fills in the first state and accessible name, since no signal may arrive for a while.
    refresh();
}

RecordingIslandView* RecordingIslandView::forSession(SessionController& session, AppSettings& settings,
    IslandMotion& motion, LiveWaveform& waveform, QWidget* parent)
{
    // The callbacks hold the session and settings by reference, so both have to outlive every
    // refresh of the view.
    IslandSource source {
        .phase = [&session] { return session.phase(); },
        .statusText = [&session] { return session.statusText(); },
        .elapsed = [&session] { return session.elapsed(); },
        .captureCount = [&session] { return session.captureCount(); },
        .style = [&settings] { return settings.islandStyle(); },
    };
    auto* view = new RecordingIslandView(std::move(source), motion, waveform, parent);
    // The list works because the three signals have the same signature. With the view as receiver,
    // the connections end when it is destroyed.
    for (auto signal : { &SessionController::phaseChanged, &SessionController::elapsedChanged,
             &SessionController::captureCountChanged })
        connect(&session, signal, view, &RecordingIslandView::refresh);
    connect(&settings, &AppSettings::islandStyleChanged, view, &RecordingIslandView::refresh);
    return view;
}

void RecordingIslandView::refresh()
{
    // Each source callback may be left empty; a default value then takes its place.
    const SessionPhase phase = m_source.phase ? m_source.phase() : SessionPhase {};
    const int captures = m_source.captureCount ? m_source.captureCount() : 0;
    const double elapsed = m_source.elapsed ? m_source.elapsed() : 0;
    State state;
    state.style = m_source.style ? m_source.style() : IslandStyle::classic;
    state.slots = m_motion ? m_motion->shownSlots() : IslandSlots {};
    state.captures = captures;
    state.elapsed = elapsed;
    state.percentText = islandPercentText(phase);
    // Set in every phase; updatePulse still keeps the animation off while the island is hidden or
    // its dot and clock are closed.
    state.pulses = true;
    state.shown = m_motion && m_motion->presence() != IslandPresence::hidden;
    setState(state);
    const QString label
        = islandAccessibleLabel(m_source.statusText ? m_source.statusText() : QString(), phase, elapsed, captures);
    // Setting the name notifies assistive technology, so refreshes that leave the text unchanged
    // skip it.
    if (label != accessibleName())
        setAccessibleName(label);
}

// --- the demo

RecordingIslandDemo::RecordingIslandDemo(IslandStyle style, int captures, double elapsed, QWidget* parent)
    : RecordingIslandFace(parent)
    , m_levels(demoLevels())
{
    // In the other styles every slot is 0, so the lead group and the chip are not drawn.
    const bool faceParts = style == IslandStyle::classic || style == IslandStyle::compact;
    State state;
    state.style = style;
    state.slots = IslandSlots { .label = 0,
        .dot = faceParts ? 1.0 : 0.0,
        .clock = faceParts ? 1.0 : 0.0,
        .chip = faceParts && captures > 0 ? 1.0 : 0.0,
        .percent = 0 };
    state.captures = captures;
    state.elapsed = elapsed;
    state.pulses = false;
    setState(state);
    // The levels are a member of this widget, so the returned reference lives as long as the face
    // that paints from it.
    setLevels([this]() -> const std::vector<double>& { return m_levels; });
    setAccessibleName(accessibleLabel(captures));
}

std::vector<double> RecordingIslandDemo::demoLevels()
{
    std::vector<double> levels(64);
    for (int i = 0; i < 64; ++i) {
        const double a = double(i) / 63.0;
        // A rippling sine under a half-sine arch: the first factor stays between 0.55 and 1, and
        // the arch takes the values down to 0 at both ends, where the clamp lifts them to 0.06.
        // The tallest possible bar is 0.95.
        const double v = (std::abs(std::sin(19 * a + 0.6)) * 0.45 * (0.3 * std::cos(7 * a) + 0.7) + 0.55)
            * std::sin(M_PI * a) * 0.95;
        levels[size_t(i)] = std::clamp(v, 0.06, 1.0);
    }
    return levels;
}

QString RecordingIslandDemo::accessibleLabel(int captures)
{
    // The clock in the preview's label stays 0:12 whatever the elapsed time shown.
    return QStringLiteral("Recording island, 0:12, ") + CaptureCountChip::label(captures);
}

QString islandAccessibleLabel(const QString& statusText, const SessionPhase& phase, double elapsed, int captures)
{
    QString label = statusText.isEmpty() ? QStringLiteral("tolvane") : statusText;
    // Time and captures are added only while recording, and the captures only from the first one
    // on; in other phases the label is the status text alone.
    if (phase.is(SessionPhase::Kind::recording)) {
        label += QStringLiteral(", ") + formatElapsed(elapsed);
        if (captures >= 1)
            label += QStringLiteral(", ") + CaptureCountChip::label(captures);
    }
    return label;
}

QString islandPercentText(const SessionPhase& phase)
{
    if (!phase.is(SessionPhase::Kind::downloading))
        return QStringLiteral("0%");
    // NaN would pass through the clamp and has no defined rounding, so a fraction that is not
    // finite counts as 0. Otherwise 0.426 gives 43% and 1.2 gives 100%.
    const double f = std::isfinite(phase.fraction) ? std::clamp(phase.fraction, 0.0, 1.0) : 0.0;
    return QStringLiteral("%1%").arg(std::lround(f * 100));
}

} // namespace tolvane
