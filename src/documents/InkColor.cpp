/*
 * Supplies the fixed annotation palette, looks colours up in it by name and converts a colour to
 * and from JSON, reading stored components back as they stand without consulting the palette.
 */
#include "documents/InkColor.h"

#include "documents/JsonFields.h"

#include <QHashFunctions>

namespace tolvane {

const QList<InkColor>& InkColor::palette()
{
    static const QList<InkColor> colors {
        { QStringLiteral("red"), 0.86, 0.15, 0.15 },
        { QStringLiteral("orange"), 0.95, 0.45, 0.13 },
        { QStringLiteral("yellow"), 0.96, 0.76, 0.12 },
        { QStringLiteral("green"), 0.16, 0.62, 0.28 },
        { QStringLiteral("blue"), 0.16, 0.42, 0.86 },
        { QStringLiteral("white"), 1.0, 1.0, 1.0 },
    };
    return colors;
}

InkColor InkColor::named(const QString& name)
{
    for (const InkColor& color : palette()) {
        if (color.name == name)
            return color;
    }
    // An unknown name gets the first entry, so the palette must keep at least one, and reordering
    // it changes this fallback.
    return palette().first();
}

QJsonObject InkColor::toJson() const
{
    return QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("red"), red },
        { QStringLiteral("green"), green }, { QStringLiteral("blue"), blue } };
}

InkColor InkColor::fromJson(const QJsonValue& value)
{
    const JsonFields fields(value, "colour");
    return InkColor { fields.string("name"), fields.number("red"), fields.number("green"), fields.number("blue") };
}

size_t qHash(const InkColor& color, size_t seed) noexcept
{
    // Uses the same four fields as operator==, which keeps equal colours hashing alike.
    return qHashMulti(seed, color.name, color.red, color.green, color.blue);
}

} // namespace tolvane
