#include "engine/restore_job.h"

#include "engine/path_helpers.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/create_path.h"
#include "platform/shell_copy.h"

#include <QFileInfo>

using ModFunction::PathAddBackslash;
using ModFunction::PathTrimBackslash;

namespace {

TransferResult failure(const QString& reason)
{
    TransferResult result;
    result.error = reason;
    return result;
}

// "" when the backup is of the kind this restore reads, otherwise why not.
QString backupProblem(const RestoreJob& job)
{
    if (job.backupPath.isEmpty())
        return QStringLiteral("没有选择要恢复的备份文件");
    const QFileInfo backup(job.backupPath);
    if (!backup.exists())
        return QStringLiteral("备份“%1”不存在").arg(job.backupPath);
    if (job.compressed && backup.isDir())
        return QStringLiteral("“%1”是文件夹，不是压缩的备份文件").arg(job.backupPath);
    if (job.compressed)
        return {};
    if (job.targetType == TaskText::file() && backup.isDir())
        return QStringLiteral("“%1”是文件夹，不是文件的备份").arg(job.backupPath);
    if (job.targetType == TaskText::folder() && !backup.isDir())
        return QStringLiteral("“%1”不是文件夹的备份").arg(job.backupPath);
    return {};
}

// The restore folder exists afterwards, or the reason it does not.
QString prepareFolder(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("没有设置恢复到的文件夹");
    if (const QString error = CreatePath(folder); !error.isEmpty())
        return error;
    // CreatePath accepts any existing path, a file too.
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("恢复到的“%1”不是文件夹").arg(folder);
    return {};
}

TransferResult copyBack(const RestoreJob& job, const QString& folder,
                        const TransferOptions& options)
{
    const QString name = ModFunction::PathFileName(PathTrimBackslash(job.target));
    if (name.isEmpty() && job.targetType != TaskText::folder())
        return failure(
            QStringLiteral("备份目标“%1”没有文件名，无法确定恢复到哪里").arg(job.target));
    const QString destination = PathAddBackslash(folder) + name;
    if (job.targetType == TaskText::folder()) {
        if (const QString error = prepareFolder(destination); !error.isEmpty())
            return failure(error);
    }
    return ShellCopy(job.backupPath, destination, options);
}

} // namespace

TransferResult RestoreJob::execute(const ProgressCallback& progress) const
{
    // "/data/" and "/data" are the same folder; the root stays "/".
    const QString folder = PathTrimBackslash(restoreFolder);
    if (const QString problem = backupProblem(*this); !problem.isEmpty())
        return failure(problem);
    if (const QString error = prepareFolder(folder); !error.isEmpty())
        return failure(error);

    TransferOptions options;
    options.progress = progress;
    if (compressed)
        return Archiver::Extract(backupPath, folder, options);
    return copyBack(*this, folder, options);
}
