/*
 * Maps the markup tools to their stored names and back. Both reading functions end in a search
 * that compares against rawValue, so the names are spelled in one place. Renaming one makes
 * fromJson reject values stored under the old name.
 */
#include "documents/AnnotationTool.h"

#include "app/DecodingError.h"

namespace tolvane::AnnotationTools {

const QList<AnnotationTool>& allCases()
{
    // Built on the first call and kept, so the returned reference stays valid. A tool missing from
    // this list can be written but not read back.
    static const QList<AnnotationTool> tools { AnnotationTool::pen, AnnotationTool::highlighter,
        AnnotationTool::arrow, AnnotationTool::rectangle, AnnotationTool::text };
    return tools;
}

QString rawValue(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::pen: return QStringLiteral("pen");
    case AnnotationTool::highlighter: return QStringLiteral("highlighter");
    case AnnotationTool::arrow: return QStringLiteral("arrow");
    case AnnotationTool::rectangle: return QStringLiteral("rectangle");
    case AnnotationTool::text: return QStringLiteral("text");
    }
    // Reached only for a value outside the enumeration.
    return {};
}

std::optional<AnnotationTool> fromRawValue(const QString& raw)
{
    for (AnnotationTool tool : allCases()) {
        if (rawValue(tool) == raw)
            return tool;
    }
    return std::nullopt;
}

QJsonValue toJson(AnnotationTool tool)
{
    return rawValue(tool);
}

AnnotationTool fromJson(const QJsonValue& value)
{
    if (!value.isString())
        throw DecodingError(QStringLiteral("A tool is not a string."));
    const auto tool = fromRawValue(value.toString());
    if (!tool)
        throw DecodingError(QStringLiteral("\"%1\" is not a tool.").arg(value.toString()));
    return *tool;
}

} // namespace tolvane::AnnotationTools
