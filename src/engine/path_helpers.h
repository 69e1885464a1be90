#pragma once

#include <QString>
#include <QVariant>

// Path texts with "/" as the only separator. None of these touches the file
// system. The root "/" is the one path that keeps its final separator.
namespace ModFunction {

QString PathAddBackslash(const QString& path);
QString PathTrimBackslash(const QString& path);
QString PathParent(const QString& path);
QString PathExtension(const QString& path);
QString PathFileName(const QString& path);

// The value as text; Null and values without a text form give "".
QString NullToText(const QVariant& value);

} // namespace ModFunction
