/*
 * Shows past sessions as rows that can be opened or copied, in a list that decides how many of
 * them fit. A row only reports clicks and the pointer's place through signals; its Copy button
 * appears when the receiver answers with setHovered. The list owns its rows, places them by hand
 * from its own size and mode, and hides the ones left over. After each placing it queues a pass in
 * which every row compares the pointer with the Copy it shows, so the buttons settle once the
 * geometry has.
 */
#include "settings/pages/HomeRecentRow.h"

#include "design/InkButtons.h"
#include "design/InkPaint.h"
#include "design/InkText.h"
#include "design/RetroHover.h"
#include "settings/HomeModel.h"
#include "settings/HomeThumbnailCache.h"
#include "settings/pages/HomeCells.h"

#include <QEnterEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace tolvane {

HomeRecentRow::HomeRecentRow(const SessionSummary& summary, const QDateTime& now, QWidget* parent)
    : QWidget(parent), m_summary(summary)
{
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    // The bottom pixel stays free of children, because paintEvent draws the row's rule there.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(int(Ink::space8));

    auto* open = new HomePlainButton;
    m_open = open;
    open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // No tint or lift here: the wash belongs to the whole row, attached below, and the button adds
    // only the cursor.
    RetroHover::attach(open, { .shape = HoverShape::rectangle(), .tint = std::nullopt, .lift = RetroLift::none,
                                 .cursor = true, .enabled = true });
    auto* label = new QHBoxLayout(open);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(int(Ink::space8));
    const QTimeZone zone = QTimeZone::systemTimeZone();
    auto* date = new HomeLineText(SessionLibrary::dayLabel(summary.started, now, zone), InkFont::mono11(),
        Ink::inkSecondary, Qt::ElideRight);
    date->setFixedWidth(44);
    label->addWidget(date);
    const bool empty = summary.preview.isEmpty();
    auto* preview = new HomeLineText(empty ? QStringLiteral("No speech") : summary.preview, InkFont::mono11(),
        empty ? Ink::inkTertiary : Ink::ink, Qt::ElideRight);
    // Ignored keeps a long preview from widening the row: it takes the width left over and elides.
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->addWidget(preview, 1);
    auto* words = new HomeLineText(QString::number(summary.words), InkFont::mono11(), Ink::inkSecondary, Qt::ElideLeft);
    words->setFixedWidth(36);
    words->setAlignment(Qt::AlignRight);
    label->addWidget(words);
    // The labels cover the button, so without this they, not the button, would be under the
    // pointer. It has to run after the last label is added.
    for (QWidget* child : open->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(open, 1);
    connect(open, &QAbstractButton::clicked, this, [this] { Q_EMIT openRequested(m_summary.id); });

    m_copy = new InkSecondaryButton(QStringLiteral("Copy"));
    // Hidden, it takes no width in the layout; when it appears, the preview gives way.
    m_copy->hide();
    row->addWidget(m_copy, 0, Qt::AlignVCenter);
    connect(m_copy, &QAbstractButton::clicked, this, [this] { Q_EMIT copyRequested(m_summary); });

    // An empty box that only reserves the square: the row paints the picture at its geometry. It
    // stays when there is no thumbnail, so the columns line up from row to row.
    m_thumbBox = new QWidget;
    m_thumbBox->setFixedSize(int(HomeModel::thumbnailSide), int(HomeModel::thumbnailSide));
    row->addWidget(m_thumbBox, 0, Qt::AlignVCenter);
    if (const std::optional<QString> url = summary.thumbnailURL()) {
        const qreal ratio = std::max<qreal>(parent ? parent->devicePixelRatioF() : 1.0, 1);
        if (auto image = HomeThumbnailCache::shared().cached(*url)) {
            m_thumbnail = *image;
        } else {
            // A sheet of many captures takes most of a second to decode: never on the GUI thread.
            auto* decoding = new QFutureWatcher<std::optional<QImage>>(this);
            // Connected before setFuture, so a quick decode cannot finish unheard. The watcher is
            // the row's child: if the row is deleted first, the watcher goes too and this never
            // runs on a dead row. An empty result leaves the square blank.
            connect(decoding, &QFutureWatcherBase::finished, this, [this, decoding] {
                if (std::optional<QImage> image = decoding->result()) {
                    m_thumbnail = *image;
                    update();
                }
                decoding->deleteLater();
            });
            // The worker gets copies of the path and ratio and never touches the row, which may be
            // gone before it ends.
            decoding->setFuture(QtConcurrent::run([path = *url, ratio] {
                return HomeThumbnailCache::shared().image(path, ratio);
            }));
        }
    }
    RetroHover* hover = RetroHover::attach(this, { .shape = HoverShape::rectangle(), .tint = Ink::hoverWash,
                                                     .lift = RetroLift::none, .cursor = false, .enabled = true });
    connect(hover, &RetroHover::changed, this, &HomeRecentRow::pointerMoved);
    setAccessibleName(HomeModel::recentAccessibleLabel(summary, now, zone));
}

void HomeRecentRow::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_copy->setVisible(hovered);
}

bool HomeRecentRow::pointerInside() const
{
    const RetroHover* hover = RetroHover::of(this);
    return hover && hover->hovering();
}

// The hover's change signal is passed on only when the pointer has crossed the row's edge since
// the last report.
void HomeRecentRow::pointerMoved()
{
    const bool inside = pointerInside();
    if (inside == m_toldInside)
        return;
    m_toldInside = inside;
    Q_EMIT hoverChanged(inside, m_summary.id);
}

// Compares with the Copy shown, not with the last report, so a row still showing Copy away from
// the pointer sends false even if it has sent false before.
void HomeRecentRow::followPointer()
{
    m_toldInside = pointerInside();
    if (m_toldInside != m_hovered)
        Q_EMIT hoverChanged(m_toldInside, m_summary.id);
}

void HomeRecentRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 1), Ink::rule.current());
    if (m_thumbnail.isNull())
        return;
    const QRectF square = QRectF(m_thumbBox->geometry());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(square, m_thumbnail);
    InkPaint::strokeInside(painter, square, 0, Ink::lineWidth, Ink::ink.current());
}

// --- HomeRecentList

HomeRecentList::HomeRecentList(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setRows({});
}

QString HomeRecentList::emptyText(bool reading)
{
    return reading ? QStringLiteral("Reading sessions…") : QStringLiteral("No sessions yet — press Start for your first take.");
}

// Takes ownership and deletes the former rows at once, so the new list must hold none of them.
// Afterwards there are either rows or the sentence, never both.
void HomeRecentList::setRows(const QList<HomeRecentRow*>& rows, bool reading)
{
    qDeleteAll(m_rows);
    m_rows = rows;
    delete m_empty;
    m_empty = nullptr;
    if (m_rows.isEmpty()) {
        m_empty = new InkText(emptyText(reading), InkFont::mono11(), Ink::inkSecondary, true, this);
        m_empty->show();
    }
    for (HomeRecentRow* row : m_rows)
        row->setParent(this);
    place();
    updateGeometry();
}

QList<HomeRecentRow*> HomeRecentList::shownRows() const
{
    QList<HomeRecentRow*> shown;
    // isHidden, unlike isVisible, still counts a placed row while the page itself is off screen.
    for (HomeRecentRow* row : m_rows)
        if (!row->isHidden())
            shown << row;
    return shown;
}

void HomeRecentList::setWide(bool wide)
{
    if (wide == m_wide)
        return;
    m_wide = wide;
    place();
    updateGeometry();
}

// Compact ignores the height: with rows of 40 and a limit of four, six sessions give 4 and two
// give 2. Wide, the height is first raised to the minimum, so a list not yet laid out still gets a
// sensible answer.
int HomeRecentList::shownCount(int height, double* rowHeight) const
{
    double unit = HomeModel::rowUnit;
    int shown = std::min<int>(HomeModel::compactRecentRows, int(m_rows.size()));
    if (m_wide) {
        const HomeModel::RecentRows fit
            = HomeModel::recentRows(std::max<double>(height, HomeModel::minListHeight), int(m_rows.size()));
        shown = std::min<int>(fit.rows, int(m_rows.size()));
        unit = fit.rowHeight;
    }
    if (rowHeight)
        *rowHeight = unit;
    return shown;
}

QSize HomeRecentList::sizeHint() const { return minimumSizeHint(); }

QSize HomeRecentList::minimumSizeHint() const
{
    if (m_empty) {
        // Before the first layout the width may be near zero, which would wrap the sentence into a
        // very tall hint; 200 is the floor.
        const int line = m_empty->heightForWidth(std::max(width(), 200));
        return { 0, line + int(2 * Ink::space8) };
    }
    // Wide, the list takes the height it is given, at least two rows' worth; compact, room for
    // the rows it shows, so a stacked arrangement never cuts them.
    if (m_wide)
        return { 0, int(HomeModel::minListHeight) };
    // Two sessions at 40 ask for 80. The 0 passed as height plays no part in compact mode.
    return { 0, int(shownCount(0) * HomeModel::rowUnit) };
}

void HomeRecentList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
    // The sentence wraps to the new width.
    if (m_empty && event->oldSize().width() != width())
        updateGeometry();
}

void HomeRecentList::place()
{
    // Showing a row may set the window's layouts going and resize this list before the loop
    // ends: that nested call only marks the work, which is then done again from the new size,
    // so no row is left where a size the list no longer has put it.
    if (m_placing) {
        m_placeAgain = true;
        return;
    }
    m_placing = true;
    do {
        m_placeAgain = false;
        if (m_empty) {
            m_empty->setGeometry(0, int(Ink::space8), width(), m_empty->heightForWidth(width()));
            // In a do-while, continue goes to the condition, so a nested request made by
            // setGeometry still gets its round.
            continue;
        }
        double rowHeight = HomeModel::rowUnit;
        const int shown = shownCount(height(), &rowHeight);
        for (int i = 0; i < m_rows.size(); ++i) {
            HomeRecentRow* row = m_rows[i];
            if (i >= shown) {
                row->hide();
                continue;
            }
            // Each top is cut to whole pixels from the exact product, so errors do not add up: at
            // 42.5 the tops are 0, 42, 85 and 127, and rows 42 high never overlap.
            row->setGeometry(0, int(i * rowHeight), width(), int(rowHeight));
            row->show();
        }
    } while (m_placeAgain);
    m_placing = false;
    // The washes are worked out again from the pointer once the loop is back (the moves above
    // asked for that first); then each row's Copy follows its wash.
    if (!m_followQueued && !m_rows.isEmpty()) {
        m_followQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_followQueued = false;
            for (HomeRecentRow* row : m_rows)
                row->followPointer();
        }, Qt::QueuedConnection);
    }
}

} // namespace tolvane
