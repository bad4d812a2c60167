#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace tolvane {

// The five markup tools, in toolbar order; stored by their raw values.
enum class AnnotationTool { pen, highlighter, arrow, rectangle, text };

namespace AnnotationTools {

const QList<AnnotationTool>& allCases();
QString rawValue(AnnotationTool tool);
// Exact, case-sensitive match of a raw value; anything else is no tool.
std::optional<AnnotationTool> fromRawValue(const QString& raw);

// The raw value as a JSON string; reading another string throws DecodingError.
QJsonValue toJson(AnnotationTool tool);
AnnotationTool fromJson(const QJsonValue& value);

} // namespace AnnotationTools

} // namespace tolvane
