#include "engine/restore_job.h"

#include "engine/path_helpers.h"
#include "engine/task_folder_owner.h"
#include "platform/archiver.h"
#include "platform/create_path.h"
#include "platform/tree_restore.h"
#include "store/database_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

using ModFunction::PathAddBackslash;
using ModFunction::PathTrimBackslash;

namespace {

// The kernel's own limit on links followed in a row.
constexpr int MaxLinkHops = 40;

TransferResult failure(const QString& reason)
{
    TransferResult result;
    result.error = reason;
    return result;
}

// The task folder and its dated folders hold backups; neither is one. Compared by
// real path, so a link or a trailing "/" does not hide them.
Status notABackup(const RestoreJob& job, const QFileInfo& backup)
{
    if (job.taskName.isEmpty())
        return {};
    const QString taskFolder =
        QFileInfo(PathTrimBackslash(TaskFolder(job.savePath, job.taskName))).canonicalFilePath();
    const QString real = backup.canonicalFilePath();
    if (taskFolder.isEmpty() || real.isEmpty())
        return {};
    if (real == taskFolder)
        return Status::failed(
            QStringLiteral("“%1”是任务文件夹，不是一份备份，请选择其中的备份").arg(job.backupPath));
    if (backup.isDir() && QFileInfo(real).path() == taskFolder)
        return Status::failed(
            QStringLiteral("“%1”是存放一天备份的日期文件夹，不是一份备份，请选择其中的备份")
                .arg(job.backupPath));
    return {};
}

// Fails unless the backup is of the kind this restore reads.
Status checkBackup(const RestoreJob& job)
{
    if (job.backupPath.isEmpty())
        return Status::failed(QStringLiteral("没有选择要恢复的备份文件"));
    const QFileInfo backup(job.backupPath);
    if (!backup.exists())
        return Status::failed(QStringLiteral("备份“%1”不存在").arg(job.backupPath));
    if (const Status backupItself = notABackup(job, backup); !backupItself.ok())
        return backupItself;
    if (job.compressed && backup.isDir())
        return Status::failed(
            QStringLiteral("“%1”是文件夹，不是压缩的备份文件").arg(job.backupPath));
    // A copy is of whatever the target held when it was made, a file or a folder,
    // whatever type the task declares.
    return {};
}

// A copy goes back only where it fits: a file over a folder, or a folder over a
// file, would throw away what is there.
Status checkKindAt(const QString& backupPath, bool backupIsFolder, const QString& destination)
{
    const QFileInfo there(destination);
    if (!there.exists() || there.isDir() == backupIsFolder)
        return {};
    if (backupIsFolder)
        return Status::failed(
            QStringLiteral("“%1”是文件夹的备份，不能恢复到文件“%2”").arg(backupPath, destination));
    return Status::failed(
        QStringLiteral("“%1”不是文件夹的备份，不能恢复到文件夹“%2”").arg(backupPath, destination));
}

// The restore folder exists afterwards, or the reason it does not.
Status prepareFolder(const QString& folder)
{
    if (folder.isEmpty())
        return Status::failed(QStringLiteral("没有设置恢复到的文件夹"));
    if (const Status made = CreatePath(folder); !made.ok())
        return made;
    // CreatePath accepts any existing path, a file too.
    if (!QFileInfo(folder).isDir())
        return Status::failed(QStringLiteral("恢复到的“%1”不是文件夹").arg(folder));
    return {};
}

// Where a path really is, its links followed one after another; a link to a file
// that has gone still tells where that file belongs. Empty when they lead nowhere.
QString followLinks(const QString& path)
{
    QString current = path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        if (const QString real = info.canonicalFilePath(); !real.isEmpty())
            return real;
        std::error_code error;
        const std::filesystem::path target =
            std::filesystem::read_symlink(QFile::encodeName(current).toStdString(), error);
        if (error)
            return {};
        const QFileInfo next(
            QDir(info.absolutePath()).filePath(QFile::decodeName(target.string().c_str())));
        // The folders on the way may be links too; the missing last name is kept.
        const QString folder = QFileInfo(next.path()).canonicalFilePath();
        if (folder.isEmpty())
            return {};
        current = PathAddBackslash(folder) + next.fileName();
    }
    return {};
}

TransferResult copyBack(const RestoreJob& job, const QString& folder,
                        const TransferOptions& options)
{
    const bool backupIsFolder = QFileInfo(job.backupPath).isDir();
    const QString name = ModFunction::PathFileName(PathTrimBackslash(job.target));
    // A folder target of "/" has no name: its copy's contents go into the folder.
    if (name.isEmpty() && !backupIsFolder)
        return failure(
            QStringLiteral("备份目标“%1”没有文件名，无法确定恢复到哪里").arg(job.target));
    const QString linked = PathAddBackslash(folder) + name;
    // A link there stands for the real data: restore into what it points to.
    const QString destination = followLinks(linked);
    if (destination.isEmpty())
        return failure(
            QStringLiteral("“%1”是符号链接，但找不到它指向的位置，无法恢复").arg(linked));
    if (const Status fits = checkKindAt(job.backupPath, backupIsFolder, destination); !fits.ok())
        return failure(fits.error);
    if (backupIsFolder) {
        if (const Status prepared = prepareFolder(destination); !prepared.ok())
            return failure(prepared.error);
    }
    if (name.isEmpty())
        return RestoreTree(job.backupPath, destination, QString(), options);
    const QFileInfo place(destination);
    return RestoreTree(job.backupPath, place.absolutePath(), place.fileName(), options);
}

} // namespace

TransferResult RestoreJob::execute(const ProgressCallback& progress) const
{
    // "/data/" and "/data" are the same folder; the root stays "/".
    const QString typed = PathTrimBackslash(restoreFolder);
    if (const Status usable = checkBackup(*this); !usable.ok())
        return failure(usable.error);
    if (const Status prepared = prepareFolder(typed); !prepared.ok())
        return failure(prepared.error);
    // The folder the user chose, wherever it really lies.
    const QString folder = QFileInfo(typed).canonicalFilePath();
    if (folder.isEmpty())
        return failure(QStringLiteral("无法打开恢复到的文件夹“%1”").arg(typed));

    TransferOptions options;
    options.progress = progress;
    options.liveDatabase = ModDB::LiveDatabaseAt(settingsDatabase);
    if (compressed) {
        options.followTopLink = ModFunction::PathFileName(PathTrimBackslash(target));
        return Archiver::Extract(backupPath, folder, options);
    }
    return copyBack(*this, folder, options);
}
