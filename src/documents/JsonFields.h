#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace tolvane {

// Strict reads of one stored JSON object: a required key that is missing or holds another JSON
// type throws DecodingError naming the record and the key. Keys nobody asks for are ignored.
class JsonFields {
public:
    JsonFields(const QJsonValue& value, const char* record);

    QString string(const char* key) const;
    double number(const char* key) const;
    // A whole number (written with or without a fraction) that fits the range.
    qint64 integer(const char* key, qint64 minimum = std::numeric_limits<qint64>::min(),
        qint64 maximum = std::numeric_limits<qint64>::max()) const;
    QJsonArray array(const char* key) const;
    QJsonValue value(const char* key) const; // present, any type
    // Absent and null both read as none; another type throws.
    std::optional<QString> optionalString(const char* key) const;

private:
    QJsonValue required(const char* key) const;
    [[noreturn]] void wrongType(const char* key) const;

    QJsonObject m_object;
    const char* m_record;
};

} // namespace tolvane
