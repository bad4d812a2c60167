/*
 * Checks each JSON value's type before converting it, because Qt's own conversions quietly give a
 * default on a mismatch. The constructor takes the object out of the value, the required readers
 * fetch through one shared lookup, and every mismatch ends in one throwing helper.
 */
#include "documents/JsonFields.h"

#include "app/DecodingError.h"

#include <cmath>

namespace tolvane {

// Only the pointer to the record name is kept, so the text must outlive this object; string
// literals do.
JsonFields::JsonFields(const QJsonValue& value, const char* record)
    : m_record(record)
{
    if (!value.isObject())
        throw DecodingError(QStringLiteral("A %1 is not a JSON object.").arg(QLatin1String(record)));
    m_object = value.toObject();
}

QJsonValue JsonFields::required(const char* key) const
{
    // A key stored as null is not undefined: it passes here and fails in the typed readers, while
    // value() hands it on.
    const QJsonValue v = m_object.value(QLatin1String(key));
    if (v.isUndefined())
        throw DecodingError(QStringLiteral("A %1 has no \"%2\".").arg(QLatin1String(m_record), QLatin1String(key)));
    return v;
}

void JsonFields::wrongType(const char* key) const
{
    throw DecodingError(
        QStringLiteral("The \"%2\" of a %1 has the wrong type.").arg(QLatin1String(m_record), QLatin1String(key)));
}

QString JsonFields::string(const char* key) const
{
    const QJsonValue v = required(key);
    if (!v.isString())
        wrongType(key);
    return v.toString();
}

double JsonFields::number(const char* key) const
{
    const QJsonValue v = required(key);
    if (!v.isDouble())
        wrongType(key);
    return v.toDouble();
}

qint64 JsonFields::integer(const char* key, qint64 minimum, qint64 maximum) const
{
    const QJsonValue v = required(key);
    if (!v.isDouble())
        wrongType(key);
    const double d = v.toDouble();
    // toInteger answers the default for a fractional or out-of-range number.
    const qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 i = v.toInteger(sentinel);
    // 2.5 comes back as the sentinel but differs from it as a double, so it is rejected; 3.0 gives
    // 3. A stored minimum qint64 equals the sentinel both ways and goes on to the range check.
    if ((i == sentinel && d != double(sentinel)) || i < minimum || i > maximum)
        wrongType(key);
    return i;
}

QJsonArray JsonFields::array(const char* key) const
{
    const QJsonValue v = required(key);
    if (!v.isArray())
        wrongType(key);
    return v.toArray();
}

QJsonValue JsonFields::value(const char* key) const
{
    return required(key);
}

std::optional<QString> JsonFields::optionalString(const char* key) const
{
    const QJsonValue v = m_object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        wrongType(key);
    return v.toString();
}

} // namespace tolvane
