#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

class QPainter;

namespace tolvane {

// The symbols the app draws, named as the windows name them ("checkmark"), drawn from the Lucide
// icons that scripts/setup fetches into ":/symbols", tinted. One table maps the names
// (resources/symbols.tsv, also read by setup to pick the icons). A name the table lacks is an
// error: it is logged, counted and drawn as an empty box, never left blank.
namespace InkSymbol {

// The Lucide name of a symbol name, or none when the table has no entry.
std::optional<QString> lucideName(const QString& name);
// Every symbol name of the table, in table order.
QStringList names();
// The icon file of a symbol name (":/symbols/<lucide>.svg"), or empty without an entry.
QString resourcePath(const QString& name);
// The icon file is compiled in.
bool hasArt(const QString& name);

// Paints the symbol to fill the rectangle, in the tint.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& tint);
// The symbol as an image of the logical size at the pixel ratio.
QImage image(const QString& name, QSizeF size, qreal devicePixelRatio, const QColor& tint);

// Names drawn so far that the table lacks (tests fail on a rise).
int unknownNameCount();

} // namespace InkSymbol

} // namespace tolvane
