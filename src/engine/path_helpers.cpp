/*
 * Pure text operations on "/"-separated paths, where only PathTrimBackslash and PathParent treat
 * the root specially.
 */
#include "engine/path_helpers.h"

namespace ModFunction {

namespace {
constexpr QChar Separator = u'/';
}

QString PathAddBackslash(const QString& path)
{
    return path.endsWith(Separator) ? path : path + Separator;
}

QString PathTrimBackslash(const QString& path)
{
    if (path.endsWith(Separator) && path != QString(Separator))
        return path.chopped(1);
    return path;
}

QString PathParent(const QString& path)
{
    // A path ending in "/" is its own parent: "/a/b/" gives "/a/b/".
    if (path.endsWith(Separator))
        return path;
    const qsizetype last = path.lastIndexOf(Separator);
    if (last < 0)
        return path;
    // A file directly in the root has the root as its parent, never "".
    if (last == 0)
        return QString(Separator);
    return path.left(last);
}

QString PathExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype separator = path.lastIndexOf(Separator);
    // A dot before the last separator belongs to a folder, so "/a.b/c" has no extension, while
    // ".bashrc" gives "bashrc".
    if (dot < 0 || separator > dot)
        return {};
    return path.mid(dot + 1);
}

QString PathFileName(const QString& path)
{
    // With no separator the whole text is the name, and a trailing "/" gives "".
    return path.mid(path.lastIndexOf(Separator) + 1);
}

QString NullToText(const QVariant& value)
{
    if (value.isNull() || !value.canConvert<QString>())
        return {};
    return value.toString();
}

} // namespace ModFunction
