#pragma once

#include <QJsonValue>
#include <QVariant>

namespace tolvane {

// A value of the user-defaults file as the store reads it: whole numbers as integers, raw bytes
// from their {"$data": base64} form, lists and maps in kind.
QVariant userDefaultsValueFromJson(const QJsonValue& value);

} // namespace tolvane
