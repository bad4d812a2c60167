#include "menubar/OnboardingPages.h"

#include "app/AppSettings.h"
#include "design/ChromeFont.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/RetroHover.h"
#include "settings/pages/SpeechModelPickerModel.h"
#include "speech/ModelTransfer.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <cmath>
#include <QPainter>

namespace tolvane::OnboardingPages {

InkText* text(const QString& content, const QFont& font, DynamicColor color, bool wrap)
{
    return new InkText(content, font, color, wrap);
}

QWidget* stack(Qt::Orientation orientation, qreal spacing, QMargins padding, QBoxLayout** layout)
{
    auto* widget = new QWidget;
    auto* box = new QBoxLayout(orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, widget);
    box->setContentsMargins(padding);
    box->setSpacing(int(spacing));
    if (layout)
        *layout = box;
    return widget;
}

QWidget* pageHeader(const QString& title, const QString& subtitle)
{
    QBoxLayout* box = nullptr;
    QWidget* header = stack(Qt::Vertical, Ink::labelSpacing, {}, &box);
    box->addWidget(text(title, InkFont::pageTitle(), Ink::ink, false));
    box->addWidget(text(subtitle, InkFont::mono13()));
    return header;
}

QFont emojiFont(qreal size)
{
    QFont font;
    font.setFamilies({ font.family(), QStringLiteral("Noto Color Emoji") });
    font.setPointSizeF(size);
    return font;
}

HorizontalRule::HorizontalRule(DynamicColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HorizontalRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color.current());
}

PlainTextButton::PlainTextButton(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setFocusPolicy(Qt::TabFocus);
    RetroHover::Options options;
    options.tint = std::nullopt;
    auto* hover = RetroHover::attach(this, options);
    connect(hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

QSize PlainTextButton::sizeHint() const
{
    const QFontMetricsF metrics(InkFont::button());
    return { int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())) + 4 };
}

void PlainTextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(InkFont::button());
    const bool hovered = isEnabled() && RetroHover::isHovered(this);
    QColor color = (hovered ? Ink::ink : Ink::inkSecondary).current();
    if (!isEnabled())
        color.setAlphaF(0.45);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

RowButton::RowButton(QWidget* content, QWidget* parent)
    : QAbstractButton(parent)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(content);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    RetroHover::Options options;
    options.tint = std::nullopt;
    auto* hover = RetroHover::attach(this, options);
    connect(hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

QSize RowButton::sizeHint() const { return layout()->sizeHint(); }

void RowButton::paintEvent(QPaintEvent*) { }

IslandPlaceholder::IslandPlaceholder(int captures, int elapsedSeconds, QWidget* parent)
    : QWidget(parent)
    , m_captures(captures)
    , m_elapsed(elapsedSeconds)
{
    setFixedSize(sizeHint());
}

void IslandPlaceholder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(Ink::ink.current(), Ink::lineWidth));
    painter.setBrush(Ink::paper.current());
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Ink::recording.current());
    painter.drawEllipse(QPointF(pill.left() + 18, pill.center().y()), 5, 5);
    painter.setPen(Ink::ink.current());
    painter.setFont(chromeFont(12));
    const QString clock = QStringLiteral("%1:%2").arg(m_elapsed / 60).arg(m_elapsed % 60, 2, 10, QLatin1Char('0'));
    painter.drawText(pill.adjusted(32, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, clock);
    painter.drawText(pill.adjusted(0, 0, -16, 0), Qt::AlignVCenter | Qt::AlignRight,
        QString::number(m_captures) + QStringLiteral(" tiles"));
}

ModelList::ModelList(AppSettings& settings, ModelTransfer& transfer, QWidget* parent)
    : QWidget(parent)
    , m_model(new SpeechModelPickerModel(settings, transfer, this))
{
    m_model->refreshInstalled();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Ink::space8));
    if (const auto message = transfer.message())
        column->addWidget(new InkErrorBanner(*message));
    if (!m_model->rows().empty() && !m_model->rows().front().isUsable())
        column->addWidget(text(SpeechModelPickerModel::parakeetNote(), InkFont::mono11()));
    for (const SpeechModelChoice& row : m_model->rows()) {
        const SpeechModelRowFlags flags = m_model->flags(row);
        QBoxLayout* line = nullptr;
        QWidget* content = stack(Qt::Horizontal, Ink::space12, { 12, 8, 12, 8 }, &line);
        line->addWidget(new InkRadio(flags.selected), 0, Qt::AlignTop);
        QBoxLayout* labels = nullptr;
        QWidget* labelStack = stack(Qt::Vertical, 4, {}, &labels);
        labels->addWidget(text(row.title, InkFont::rowTitle(), Ink::ink, false));
        labels->addWidget(text(SpeechModelPickerModel::detailLine(row), InkFont::mono11()));
        line->addWidget(labelStack, 1);
        QString state;
        switch (m_model->action(row)) {
        case SpeechModelRowAction::none: state = SpeechModelPickerModel::unavailableText(); break;
        case SpeechModelRowAction::progress: state = SpeechModelPickerModel::progressLabel(transfer.fraction().value_or(0)); break;
        case SpeechModelRowAction::onDisk: state = QStringLiteral("On disk"); break;
        case SpeechModelRowAction::download: state = SpeechModelPickerModel::downloadLabel(row); break;
        }
        line->addWidget(text(state, chromeFont(10), Ink::inkSecondary, false), 0, Qt::AlignTop);
        auto* tile = new InkTile(content, flags.selected, m_model->isEnabled(row));
        auto* button = new RowButton(tile);
        button->setEnabled(m_model->isEnabled(row));
        button->setAccessibleName(row.title);
        if (!flags.available) {
            auto* dim = new QGraphicsOpacityEffect(button);
            dim->setOpacity(SpeechModelPickerModel::unavailableOpacity);
            button->setGraphicsEffect(dim);
        }
        const SpeechModelChoice choice = row;
        connect(button, &QAbstractButton::clicked, this, [this, choice] { m_model->chooseModel(choice); });
        column->addWidget(button);
    }
}

} // namespace tolvane::OnboardingPages
