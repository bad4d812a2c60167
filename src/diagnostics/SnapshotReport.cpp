/*
 * Formats numbers and rectangles for report lines and writes finished lines straight to the
 * standard error descriptor, past any stdio buffer.
 */
#include "diagnostics/SnapshotReport.h"

#include <QLocale>
#include <unistd.h>

namespace tolvane {

void SnapshotReport::writeLine(const QString& line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}

QString SnapshotReport::number(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // The 'g' format can switch to an exponent, and such text stays as it is, like infinities and
    // NaN; 812 becomes "812.0".
    const bool whole = !text.contains(u'.') && !text.contains(u'e') && !text.contains(u"inf") && !text.contains(u"nan");
    if (whole)
        text += QStringLiteral(".0");
    return text;
}

QString SnapshotReport::rect(const QRectF& r)
{
    return number(r.x()) + u',' + number(r.y()) + u',' + number(r.width()) + u',' + number(r.height());
}

bool SnapshotReport::contains(const QRectF& r, const QPointF& p)
{
    // A rectangle from 0 to 10 holds x = 0 but not x = 10; one without a positive width or height
    // holds no point.
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() && p.y() < r.top() + r.height();
}

} // namespace tolvane
