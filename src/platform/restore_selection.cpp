/*
 * Turns the paths a user asks to restore into lists of names inside the backup. A path that starts
 * with '/', contains "..", or is left with no names is refused at once, and refusal words the
 * reason. The rest are sorted, and any path lying within another chosen one is dropped, so covers,
 * below and missingText work on a minimal set.
 */
#include "platform/restore_selection.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

std::optional<RestoreSelection> RestoreSelection::of(const QList<QByteArray>& paths,
                                                     QByteArray* refused)
{
    RestoreSelection selection;
    for (const QByteArray& path : paths) {
        Parts parts;
        bool escapes = path.startsWith('/');
        // Empty names and "." are dropped: "a//./b/" becomes {a, b}, and "./" becomes empty, which
        // is refused.
        for (const QByteArray& name : path.split('/')) {
            if (name == "..")
                escapes = true;
            else if (!name.isEmpty() && name != ".")
                parts.append(name);
        }
        if (escapes || parts.isEmpty()) {
            if (refused)
                *refused = path;
            return std::nullopt;
        }
        selection.m_paths.append(parts);
    }
    // Sorted by names, a folder comes right before what lies in it.
    std::sort(selection.m_paths.begin(), selection.m_paths.end());
    QList<Parts> kept;
    for (const Parts& parts : std::as_const(selection.m_paths)) {
        // Comparing with the last kept path is enough: {a}, {a, b} and {a, c} keep only {a}, and
        // an exact duplicate is dropped as well.
        if (kept.isEmpty() || !isWithin(parts, kept.last()))
            kept.append(parts);
    }
    selection.m_paths = kept;
    return selection;
}

QString RestoreSelection::refusal(const QByteArray& path)
{
    const QString shownPath = QFile::decodeName(path);
    // The same tests as in of(), in the same order; a path that fails neither was refused for
    // being empty.
    if (path.startsWith('/'))
        return QStringLiteral("要恢复的路径“%1”不能以“/”开头：请写它在备份中的位置，如“子文件夹/"
                              "文件.txt”")
            .arg(shownPath);
    if (path.split('/').contains(".."))
        return QStringLiteral("要恢复的路径“%1”不能含有“..”：只能恢复备份中的文件和文件夹")
            .arg(shownPath);
    return QStringLiteral("要恢复的路径不能为空：请写它在备份中的位置，如“子文件夹/文件.txt”");
}

RestoreSelection RestoreSelection::below(const Parts& top) const
{
    RestoreSelection moved;
    for (const Parts& parts : m_paths)
        moved.m_paths.append(top + parts);
    return moved;
}

bool RestoreSelection::covers(const Parts& parts) const
{
    return std::any_of(m_paths.begin(), m_paths.end(),
                       [&parts](const Parts& chosen) { return isWithin(parts, chosen); });
}

bool RestoreSelection::isWithin(const Parts& parts, const Parts& path)
{
    // A prefix test on whole names: {a, b} lies within {a}, {ab} does not, and a path lies within
    // itself.
    return parts.size() >= path.size() && std::equal(path.begin(), path.end(), parts.begin());
}

QString RestoreSelection::shown(const Parts& parts)
{
    return QFile::decodeName(parts.join('/'));
}

QString RestoreSelection::missingText(const QString& backup, const QList<Parts>& missing)
{
    QStringList names;
    for (const Parts& parts : missing)
        names.append(QStringLiteral("“%1”").arg(shown(parts)));
    return QStringLiteral("备份“%1”中没有%2，未恢复任何文件")
        .arg(backup, names.join(QStringLiteral("、")));
}
