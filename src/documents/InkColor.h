#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace tolvane {

// A named, opaque annotation colour; components are sRGB from 0 to 1.
struct InkColor {
    QString name;
    double red = 0;
    double green = 0;
    double blue = 0;

    // Exact comparison of all four fields: the same components under another name differ.
    friend bool operator==(const InkColor& a, const InkColor& b)
    {
        return a.name == b.name && a.red == b.red && a.green == b.green && a.blue == b.blue;
    }

    // The six colours offered to the user, in toolbar order; the first is red.
    static const QList<InkColor>& palette();
    // The palette entry with exactly this name, else red.
    static InkColor named(const QString& name);

    // {"name", "red", "green", "blue"}; reading requires all four (throws DecodingError).
    QJsonObject toJson() const;
    static InkColor fromJson(const QJsonValue& value);
};

size_t qHash(const InkColor& color, size_t seed = 0) noexcept;

} // namespace tolvane
