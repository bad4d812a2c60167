/*
 * Lets the user change the recording shortcut in place. A click on the face starts listening,
 * ShortcutCapture hands over a key, AppSettings::recordSessionChord() judges it, and the outcome
 * may become a message that fades in below. HomeChordEditor holds the state in m_listening and
 * m_message, and refresh() carries it to the face, the hint, the message line and the capture.
 * Code that changes this state therefore sets the fields first and calls refresh() last.
 */
#include "settings/pages/HomeChordEditor.h"

#include "app/AppSettings.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkPaint.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/RetroHover.h"
#include "settings/pages/ShortcutCapture.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace tolvane {

namespace {

// Used by both the layout margins and sizeHint(), which have to agree.
constexpr int facePadding = 3;

} // namespace

ChordEditorFace::ChordEditorFace(QWidget* parent)
    : QAbstractButton(parent)
{
    // Reached with Tab; a click does not take the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(facePadding, facePadding, facePadding, facePadding);
    RetroHover::Options options;
    options.shape = HoverShape::roundedRectangle(Ink::fieldRadius);
    options.tint = Ink::hoverWash;
    m_hover = RetroHover::attach(this, options);
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
    // Creates m_row, which sizeHint() uses without a check.
    setKeys({});
}

void ChordEditorFace::setKeys(const QStringList& keys)
{
    // The test of m_row lets the constructor's call through: its empty list equals the empty
    // m_keys, yet the row must still be made.
    if (m_row && keys == m_keys)
        return;
    m_keys = keys;
    // Deleting the old row also takes it out of the layout.
    delete m_row;
    m_row = new InkKeycapRow(keys, false, this);
    // Clicks on the keycaps pass through to the button beneath.
    m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(m_row);
    updateGeometry();
}

void ChordEditorFace::setListening(bool listening)
{
    m_listening = listening;
    // A click while listening changes nothing, so the face does not invite one.
    m_hover->setEnabled(!listening);
    update();
}

QSize ChordEditorFace::sizeHint() const
{
    return m_row->sizeHint() + QSize(2 * facePadding, 2 * facePadding);
}

void ChordEditorFace::paintEvent(QPaintEvent*)
{
    if (!m_listening && !m_hover->hoverActive())
        return; // the border is clear
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen straddles its path, so the path is moved in by half a line to keep the stroke inside
    // the widget; the radius shrinks by the same half to keep the outer curve at Ink::fieldRadius.
    const qreal half = Ink::lineWidth / 2;
    QPen pen(Ink::ink.current(), Ink::lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (m_listening) {
        // QPen counts dashes in pen widths: 4 on, 3 off at width 2.
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({ 4 / Ink::lineWidth, 3 / Ink::lineWidth });
    }
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), Ink::fieldRadius - half,
        Ink::fieldRadius - half);
}

ChordMessageLine::ChordMessageLine(QWidget* parent)
    : QWidget(parent)
    , m_fade(new QVariantAnimation(this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The message may wrap, so its height follows from the width it is given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMaximumWidth(maxWidth);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fade->setDuration(fadeMilliseconds);
    m_fade->setEasingCurve(RetroHover::easeOut());
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toDouble();
        update();
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // Both directions end here; only a finished fade-out hides the line and gives back its
        // space.
        if (m_opacity <= 0)
            hide();
    });
    hide();
}

void ChordMessageLine::setMessage(const std::optional<QString>& message)
{
    if (!message) {
        // isHidden() tells whether this line itself was hidden, whatever its parents are. The text
        // is kept so that it can still be read while it fades.
        if (!isHidden())
            fadeTo(0);
        return;
    }
    // The same message again, perhaps while fading out: it only turns the fade around, with no new
    // layout.
    if (*message == m_text && !isHidden()) {
        fadeTo(1);
        return;
    }
    m_text = *message;
    setAccessibleName(m_text);
    updateGeometry();
    show();
    fadeTo(1);
}

void ChordMessageLine::fadeTo(qreal opacity)
{
    const bool running = m_fade->state() == QAbstractAnimation::Running;
    // While running, the target counts; at rest, the opacity reached. A second fadeTo(0) during a
    // fade-out therefore does not restart it.
    if (running ? m_fade->endValue().toDouble() == opacity : m_opacity == opacity)
        return;
    m_fade->stop();
    // Starts from where the last fade got to: a fade-out turned around at 0.4 runs from 0.4 to 1
    // without a jump. Stopping it early does not send finished, so the line is not hidden in
    // between.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(opacity);
    m_fade->start();
}

QStringList ChordMessageLine::linesFor(qreal width) const
{
    // The second line takes the rest, cut with an ellipsis when it does not fit.
    width = std::max<qreal>(1, std::min<qreal>(width, maxWidth));
    return elidedLines(m_text, InkFont::mono11(), width, 2, const_cast<ChordMessageLine*>(this)).lines;
}

QSize ChordMessageLine::sizeHint() const
{
    // Asks for the width of the text on one line, up to maxWidth; a longer text gets its second
    // line through heightForWidth().
    const qreal single = QFontMetricsF(InkFont::mono11(), this).horizontalAdvance(m_text);
    const int width = int(std::ceil(std::min<qreal>(single, maxWidth)));
    return { width, heightForWidth(width) };
}

QSize ChordMessageLine::minimumSizeHint() const
{
    return { 0, heightForWidth(maxWidth) };
}

int ChordMessageLine::heightForWidth(int width) const
{
    // At least one line, so an empty text still has a height.
    const qsizetype lines = std::max<qsizetype>(1, linesFor(width).size());
    return int(std::ceil(lines * QFontMetricsF(InkFont::mono11(), this).lineSpacing()));
}

void ChordMessageLine::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(m_opacity);
    const qreal spacing = QFontMetricsF(InkFont::mono11(), this).lineSpacing();
    const QStringList lines = linesFor(width());
    // Rows are placed by the same line spacing that heightForWidth() counts with, so they fill the
    // height it asked for.
    for (qsizetype i = 0; i < lines.size(); ++i)
        InkPaint::plainText(painter, QRectF(0, i * spacing, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            lines[i], InkFont::mono11(), Ink::danger.current());
}

HomeChordEditor::HomeChordEditor(AppSettings& settings, QWidget* parent, std::shared_ptr<HotKeyRegistry> registry)
    : QWidget(parent)
    , m_settings(settings)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::space4));
    auto* row = new QHBoxLayout;
    row->setSpacing(int(Ink::space8));
    // Pushes the hint and the face to the right edge, above the right-aligned message.
    row->addStretch();
    m_hint = new InkText(QString(), chromeFont(10), Ink::inkSecondary);
    m_hint->setAccessibleName(QString());
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_hint, 0, Qt::AlignVCenter);
    m_face = new ChordEditorFace;
    m_face->setAccessibleDescription(QStringLiteral("Click to change the Start and stop shortcut"));
    connect(m_face, &QAbstractButton::clicked, this, &HomeChordEditor::startListening);
    row->addWidget(m_face, 0, Qt::AlignVCenter);
    column->addLayout(row);

    m_messageLine = new ChordMessageLine;
    column->addWidget(m_messageLine, 0, Qt::AlignRight);

    m_capture = new ShortcutCapture(this, std::move(registry));
    m_capture->onKey = [this](const KeyEvent& event) { handleCapturedKey(event); };
    m_capture->onEnded = [this] {
        // Acts only if the editor was still listening. After a captured key handleCapturedKey()
        // has already cleared the flag, so listeners are not told twice that listening ended.
        if (!std::exchange(m_listening, false))
            return;
        Q_EMIT listeningChanged(false);
        refresh();
    };

    // Also covers a chord changed elsewhere, so the keycaps follow the settings.
    connect(&m_settings, &AppSettings::chordChanged, this, &HomeChordEditor::refresh);
    refresh();
}

void HomeChordEditor::startListening()
{
    // A new attempt drops the last message, so a cancelled one leaves none behind.
    m_message.reset();
    // A second click while listening sends no second signal.
    if (!m_listening) {
        m_listening = true;
        Q_EMIT listeningChanged(true);
    }
    refresh();
}

void HomeChordEditor::handleCapturedKey(const KeyEvent& event)
{
    const auto outcome = m_settings.recordSessionChord(event);
    // Cleared before refresh(), which passes the flag on to the capture and so switches it off.
    m_listening = false;
    m_message = messageFor(outcome);
    Q_EMIT listeningChanged(false);
    refresh();
}

std::optional<QString> HomeChordEditor::messageFor(const HotkeyChord::RecordOutcome& outcome)
{
    using Kind = HotkeyChord::RecordOutcome::Kind;
    // A chord taken may still have something to say (an annotate hold it turned off).
    switch (outcome.kind) {
    case Kind::unchanged:
        return std::nullopt;
    case Kind::defaultRestored:
        // Success may carry a note or nothing; the fixed sentence is for a default that could not
        // be registered.
        if (outcome.registered)
            return outcome.note();
        return QStringLiteral("The desktop would not register the default shortcut.");
    case Kind::refused:
        return outcome.sentence;
    case Kind::applied:
        if (outcome.registered)
            return outcome.note();
        return QStringLiteral("That shortcut is already used, or the desktop would not register it.");
    }
    // Needed for a value outside the enum. With no default case, a compiler can warn when a new
    // kind is not handled.
    return std::nullopt;
}

void HomeChordEditor::refresh()
{
    const HotkeyChord& chord = m_settings.chord();
    m_face->setKeys(chord.keycaps());
    m_face->setListening(m_listening);
    m_hint->setText(m_listening ? QStringLiteral("press keys… esc to cancel") : QStringLiteral("click to rebind"));
    if (m_listening) {
        m_face->setToolTip(QStringLiteral("Press a shortcut — Esc cancels, Delete restores Right Ctrl"));
        m_face->setAccessibleName(QStringLiteral("Listening for shortcut"));
    } else {
        m_face->setToolTip(QStringLiteral("Edit recording shortcut"));
        m_face->setAccessibleName(QStringLiteral("Recording shortcut ") + chord.displayString());
    }
    m_messageLine->setMessage(m_message);
    // Comes after the widgets are up to date, and turns the capture on or off to match the flag
    // they show.
    m_capture->setActive(m_listening);
}

} // namespace tolvane
