/*
 * Sorts a task's save path into one state and turns that state into the message a run shows when
 * it can't use the path. Tests go from text to disk: blank, then not starting with "/", then
 * existence, then kind. CreateSavePath passes creation straight to CreatePath.
 */
#include "engine/save_path.h"

#include "platform/create_path.h"

#include <QFileInfo>

SavePathState CheckSavePath(const QString& savePath)
{
    // Whitespace alone counts as nothing typed, so "  " is Empty, not Relative.
    if (savePath.trimmed().isEmpty())
        return SavePathState::Empty;
    if (!savePath.startsWith(u'/'))
        return SavePathState::Relative;
    // Links are followed: a link to the drive's folder is as good as the folder.
    const QFileInfo info(savePath);
    if (!info.exists())
        return SavePathState::Missing;
    return info.isDir() ? SavePathState::Usable : SavePathState::NotFolder;
}

QString SavePathProblem(const QString& savePath)
{
    switch (CheckSavePath(savePath)) {
    case SavePathState::Usable:
        return {};
    case SavePathState::Empty:
        return QStringLiteral("没有设置备份位置");
    case SavePathState::Relative:
        return QStringLiteral("备份位置“%1”不是完整的路径（应以 / 开头）").arg(savePath);
    case SavePathState::Missing:
        return QStringLiteral("备份位置“%1”不存在，如果它在移动硬盘或网络位置上，请先连接")
            .arg(savePath);
    case SavePathState::NotFolder:
        return QStringLiteral("备份位置“%1”不是文件夹").arg(savePath);
    }
    // Reached only by a value outside the named states, which counts as no problem.
    return {};
}

Status CreateSavePath(const QString& savePath)
{
    return CreatePath(savePath);
}
