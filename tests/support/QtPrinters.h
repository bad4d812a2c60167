/*
 * Overloads of PrintTo that gtest finds by argument-dependent lookup, which is why they sit in the
 * global namespace beside Qt's types; strings are quoted so that empty ones and stray spaces show.
 */
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <ostream>

// Readable gtest failure output for Qt strings and geometry.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << point.x() << ',' << point.y();
}
inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << 'x' << size.height();
}
// Position, then size: a 10 by 20 rectangle at (3,4) prints as 3,4 10x20.
inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << ',' << rect.y() << ' ' << rect.width() << 'x' << rect.height();
}
