#include "engine/restore_job.h"

#include "engine/path_helpers.h"
#include "engine/restore_search.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/backup_selection.h"
#include "platform/create_path.h"
#include "platform/same_folder.h"
#include "platform/sys_error.h"
#include "platform/tree_restore.h"
#include "store/database_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

// The task folders a restore keeps out of, the job's own first: a message names
// it before another task's.
QList<TaskFolderOwner> taskFoldersOf(const RestoreJob& job)
{
    QList<TaskFolderOwner> folders;
    if (!job.taskName.isEmpty())
        folders.append({0, job.taskName, TaskFolder(job.savePath, job.taskName)});
    folders += job.taskFolders;
    return folders;
}

// The path with its links resolved as far as it exists, the rest as written.
QString resolvedPath(const QString& path)
{
    QString head = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QString rest;
    for (;;) {
        // A link that loops gives its own path as the canonical one, and exists not.
        if (const QFileInfo there(head); there.exists())
            return rest.isEmpty() ? there.canonicalFilePath()
                                  : PathAddBackslash(there.canonicalFilePath()) + rest;
        const QFileInfo missing(head);
        if (missing.fileName().isEmpty())
            return head;
        rest = rest.isEmpty() ? missing.fileName() : missing.fileName() + u'/' + rest;
        head = missing.path();
    }
}

// The path and every folder above it, its links resolved.
QStringList selfAndAbove(const QString& path)
{
    QStringList chain{resolvedPath(path)};
    while (chain.last() != u'/')
        chain.append(QFileInfo(chain.last()).path());
    return chain;
}

// Whether path is folder or lies inside it, folders compared as the file system
// sees them: by identity, so a link or a name in other case does not hide them.
bool within(const QString& path, const QString& folder)
{
    const QStringList chain = selfAndAbove(path);
    return std::any_of(chain.cbegin(), chain.cend(),
                       [&folder](const QString& above) { return SameFolder(above, folder); });
}

// A task folder, a dated folder in one, and a folder holding a task folder (a save
// path, a home) hold backups; none is one. Restored as a copy, their dated folders
// would land among the user's files.
Status notABackup(const RestoreJob& job, const QFileInfo& backup)
{
    const QList<TaskFolderOwner> folders = taskFoldersOf(job);
    const auto own = [&job](qsizetype index) {
        return index == 0 && !job.taskName.isEmpty();
    };
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (!SameFolder(job.backupPath, folders[i].folder))
            continue;
        if (own(i))
            return Status::failed(QStringLiteral("“%1”是任务文件夹，不是一份备份，请选择其中的备份")
                                      .arg(job.backupPath));
        return Status::failed(QStringLiteral("“%1”是任务“%2”的任务文件夹，不是一份备份")
                                  .arg(job.backupPath, folders[i].taskName));
    }
    if (backup.isDir()) {
        const QString above = QFileInfo(backup.canonicalFilePath()).path();
        for (qsizetype i = 0; i < folders.size(); ++i) {
            if (!SameFolder(above, folders[i].folder))
                continue;
            if (own(i))
                return Status::failed(
                    QStringLiteral("“%1”是存放一天备份的日期文件夹，不是一份备份，请选择其中的备份")
                        .arg(job.backupPath));
            return Status::failed(
                QStringLiteral("“%1”是任务“%2”存放一天备份的日期文件夹，不是一份备份")
                    .arg(job.backupPath, folders[i].taskName));
        }
    }
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (!within(folders[i].folder, job.backupPath))
            continue;
        return Status::failed(QStringLiteral("“%1”中有任务“%2”的任务文件夹“%3”，不是一份备份%4")
                                  .arg(job.backupPath, folders[i].taskName,
                                       PathTrimBackslash(folders[i].folder),
                                       own(i) ? QStringLiteral("，请选择其中的备份") : QString()));
    }
    return {};
}

// A backup carries the name the task gives its backups: restored from anything
// else as a copy (a zip, another task's file), its bytes would take the place of
// the user's file. The name is the real one, so a link to a backup will do.
Status checkName(const RestoreJob& job, const QFileInfo& backup)
{
    const QString name = QFileInfo(backup.canonicalFilePath()).fileName();
    if (job.compressed) {
        if (name.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ||
            name.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
            return {};
        return Status::failed(
            QStringLiteral("“%1”不是压缩的备份文件（.zip 或 .rar）").arg(job.backupPath));
    }
    if (job.targetType != TaskText::file() && job.targetType != TaskText::folder())
        return {};
    const QString extension = RestoreSearch::BackupExtension(false, job.targetType, job.target);
    if (RestoreSearch::IsBackupName(name, extension))
        return {};
    const QString example = QStringLiteral("2024-03-05 14_07_09") +
                            (extension.isEmpty() ? QString() : u'.' + extension);
    return Status::failed(
        QStringLiteral("“%1”不是本任务的备份：本任务的备份以备份时的日期和时间命名，如“%2”")
            .arg(job.backupPath, example));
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
    // whatever type the task declares; only its name tells whose it is.
    return checkName(job, backup);
}

// Nothing is restored into a task folder: it would change the backups there.
// `linked` is the link that leads to the destination, "" for none.
Status checkDestination(const RestoreJob& job, const QString& destination,
                        const QString& linked = {})
{
    for (const TaskFolderOwner& owner : taskFoldersOf(job)) {
        if (!within(destination, owner.folder))
            continue;
        const QString place = linked.isEmpty()
                                  ? QStringLiteral("“%1”").arg(destination)
                                  : QStringLiteral("“%1”指向的“%2”").arg(linked, destination);
        return Status::failed(
            QStringLiteral("不能恢复到%1：它在任务“%2”的任务文件夹“%3”中，恢复会改动其中的备份")
                .arg(place, owner.taskName, PathTrimBackslash(owner.folder)));
    }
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

// Where a path really is, or why it can't be known.
struct Place
{
    QString path;
    QString error;
};

// Where a path really is, its links followed one after another; a link to a file
// that has gone still tells where that file belongs. A chain that leads nowhere
// says why: the user has to mend the link before anything can go there.
Place followLinks(const QString& path)
{
    QString current = path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        // By lstat: QFileInfo takes a link that loops for no link at all.
        const std::string native = QFile::encodeName(current).toStdString();
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(native, error)))
            return {current, {}};
        // A chain that loops gives its own path as the canonical one: only a path
        // that exists counts.
        const QFileInfo info(current);
        if (const QString real = info.canonicalFilePath(); info.exists() && !real.isEmpty())
            return {real, {}};
        const std::filesystem::path target = std::filesystem::read_symlink(native, error);
        if (error)
            return {{},
                    QStringLiteral("无法读取符号链接“%1”：%2")
                        .arg(current, systemErrorText(error.value()))};
        const QFileInfo next(QDir::cleanPath(
            QDir(info.absolutePath()).filePath(QFile::decodeName(target.string().c_str()))));
        // The folders on the way may be links too; the missing last name is kept.
        const QFileInfo folderInfo(next.path());
        const QString folder = folderInfo.isDir() ? folderInfo.canonicalFilePath() : QString();
        if (folder.isEmpty())
            return {
                {},
                QStringLiteral("“%1”是符号链接，它指向的“%2”所在的文件夹不存在，无法恢复到那里；"
                               "请先建立文件夹“%3”，或删除这个链接")
                    .arg(path, next.filePath(), next.path())};
        current = PathAddBackslash(folder) + next.fileName();
    }
    return {{},
            QStringLiteral("“%1”是符号链接，但它经过的链接太多或绕成了圈，找不到它真正指向的位置，"
                           "无法恢复到那里")
                .arg(path)};
}

// The copy goes to `destination`, the place of the target's name (`name`) in the
// restore folder with its links followed, or the restore folder itself when the
// target has no name.
TransferResult copyBack(const RestoreJob& job, const QString& destination, const QString& name,
                        const TransferOptions& options)
{
    const bool backupIsFolder = QFileInfo(job.backupPath).isDir();
    // A folder target of "/" has no name: its copy's contents go into the folder.
    if (name.isEmpty() && !backupIsFolder)
        return failure(
            QStringLiteral("备份目标“%1”没有文件名，无法确定恢复到哪里").arg(job.target));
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
    if (!refusal.isEmpty())
        return failure(refusal);
    if (offsite)
        return executeOffsite(progress);
    // "/data/" and "/data" are the same folder; the root stays "/".
    const QString typed = PathTrimBackslash(restoreFolder);
    QByteArray refused;
    const std::optional<RestoreSelection> chosen = RestoreSelection::of(only, &refused);
    if (!chosen)
        return failure(RestoreSelection::refusal(refused));
    if (const Status usable = checkBackup(*this); !usable.ok())
        return failure(usable.error);
    const QString name = ModFunction::PathFileName(PathTrimBackslash(target));
    // Every chosen path must be there before the first write.
    const Result<RestoreSelection> selection =
        SelectionInBackup(backupPath, compressed, *chosen, QFile::encodeName(name));
    if (!selection.ok())
        return failure(selection.error);
    // Before the folder is made: a folder made inside a task folder is already too much.
    if (!typed.isEmpty()) {
        if (const Status outside = checkDestination(*this, typed); !outside.ok())
            return failure(outside.error);
    }
    if (const Status prepared = prepareFolder(typed); !prepared.ok())
        return failure(prepared.error);
    // The folder the user chose, wherever it really lies.
    const QString folder = QFileInfo(typed).canonicalFilePath();
    if (folder.isEmpty())
        return failure(QStringLiteral("无法打开恢复到的文件夹“%1”").arg(typed));
    // A link at the target's name stands for the real data: it is restored where
    // the link points, which must be outside every task folder too.
    QString destination = folder;
    QString linked;
    if (!name.isEmpty()) {
        const QString entry = PathAddBackslash(folder) + name;
        const Place place = followLinks(entry);
        if (!place.error.isEmpty())
            return failure(place.error);
        destination = place.path;
        if (destination != entry)
            linked = entry;
    }
    if (const Status outside = checkDestination(*this, destination, linked); !outside.ok())
        return failure(outside.error);

    TransferOptions options;
    options.progress = progress;
    options.liveDatabase = ModDB::LiveDatabaseAt(settingsDatabase);
    options.cancel = cancel;
    options.only = selection.value;
    if (compressed) {
        options.followTopLink = name;
        return Archiver::Extract(backupPath, folder, options);
    }
    return copyBack(*this, destination, name, options);
}
