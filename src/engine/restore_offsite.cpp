/*
 * Restores a task from a restic snapshot in an off-site repository, then hands the work to the
 * ordinary local restore. executeOffsite checks the restore folder, gets the repository password,
 * picks a snapshot with chooseSnapshot and has restic write it into a hidden staging folder
 * created inside the restore folder. It then runs a copy of this job with the off-site part
 * cleared and the staged backup as its source. The staging folder is deleted whatever the outcome;
 * failing to delete it becomes the error only when the restore itself succeeded.
 */
#include "engine/restore_job.h"

#include "engine/path_helpers.h"
#include "platform/create_path.h"
#include "platform/delete_folder.h"
#include "platform/restic.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <stdlib.h>

// A restore from an off-site snapshot: restic writes into a staging folder beside
// what it restores, on the same file system, and the local restore takes it from there.

namespace {

// A result that carries only the error text.
TransferResult failed(const QString& reason)
{
    TransferResult result;
    result.error = reason;
    return result;
}

// Lists the snapshots tagged "task:<id>", limited to this host only when no snapshot is named. A
// named snapshot matches by id prefix and must match exactly one. Otherwise the latest time wins:
// of snapshots at 10:00 and 12:00, the 12:00 one is chosen.
Result<Restic::Snapshot> chooseSnapshot(const Restic::Access& access, int taskId,
                                        const QString& wanted)
{
    using Answer = Result<Restic::Snapshot>;
    // A snapshot named by the user may come from another computer.
    const QString host = wanted.isEmpty() ? OffsiteSend::HostName() : QString();
    const Result<QList<Restic::Snapshot>> snapshots =
        Restic::Snapshots(access, host, QStringLiteral("task:%1").arg(taskId));
    if (!snapshots.ok())
        return Answer::failed(snapshots.error);
    QList<Restic::Snapshot> candidates;
    for (const Restic::Snapshot& snapshot : snapshots.value) {
        if (wanted.isEmpty() || snapshot.id.startsWith(wanted))
            candidates.append(snapshot);
    }
    if (candidates.isEmpty())
        return Answer::failed(wanted.isEmpty()
                                  ? QStringLiteral("异地仓库中没有本机这个任务的快照")
                                  : QStringLiteral("异地仓库中没有这个任务的快照“%1”").arg(wanted));
    // A short prefix such as "a1" can match several ids, and picking one of them silently could
    // restore the wrong backup.
    if (!wanted.isEmpty() && candidates.size() > 1)
        return Answer::failed(QStringLiteral("“%1”对应多个快照，请写出更长的快照编号").arg(wanted));
    const auto newest = std::max_element(
        candidates.cbegin(), candidates.cend(),
        [](const Restic::Snapshot& a, const Restic::Snapshot& b) { return a.time < b.time; });
    // The caller appends this single path to the staging folder, so a snapshot holding several
    // paths, or none, cannot be used.
    if (newest->paths.size() != 1)
        return Answer::failed(QStringLiteral("快照“%1”不是本程序发送的备份").arg(newest->id));
    return {*newest, {}};
}

} // namespace

TransferResult RestoreJob::executeOffsite(const ProgressCallback& progress) const
{
    const QString folder = ModFunction::PathTrimBackslash(restoreFolder);
    if (folder.isEmpty())
        return failed(QStringLiteral("没有设置恢复到的文件夹"));
    // The folder must exist before mkdtemp below can create the staging folder inside it.
    if (const Status made = CreatePath(folder); !made.ok())
        return failed(made.error);
    // With no password source this fails before restic is run at all.
    const Result<std::optional<QByteArray>> password =
        offsite->password
            ? offsite->password(offsite->repository)
            : Result<std::optional<QByteArray>>::failed(QStringLiteral("没有可用的密码来源"));
    if (!password.ok())
        return failed(password.error);
    Restic::Access access;
    access.repository = offsite->repository;
    access.password = password.value;
    access.cancel = cancel;
    if (const QString unusable = Restic::Unusable(); !unusable.isEmpty())
        return failed(unusable);
    const Result<Restic::Snapshot> snapshot = chooseSnapshot(access, taskId, offsite->snapshot);
    if (!snapshot.ok())
        return failed(snapshot.error);

    // Hidden, and beside what it restores so that nothing crosses a file system.
    QByteArray pattern = QFile::encodeName(folder) + "/.varnik-offsite-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return failed(QStringLiteral("无法在“%1”中建立临时文件夹").arg(folder));
    const QString staging = QFile::decodeName(pattern);
    TransferResult result;
    if (const Status restored = Restic::Restore(access, snapshot.value.id, staging);
        !restored.ok()) {
        result = failed(QStringLiteral("无法从异地仓库取回快照：") + restored.error);
    } else {
        RestoreJob local = *this;
        local.offsite.reset();
        // restic restores a snapshot path in full below the target, so the staged copy of
        // "/data/day/x.zip" lies at staging + "/data/day/x.zip".
        local.backupPath = staging + snapshot.value.paths.first();
        // Whether to unpack is read from the staged name alone: "X.ZIP" counts as compressed too.
        local.compressed = local.backupPath.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
        // The staging folder is no task folder, and never a destination either.
        result = local.execute(progress);
    }
    // Runs after both a failed and a successful restore, so a staging folder is never left behind
    // unreported after a success.
    if (!DeleteFolderTree(staging) && result.ok())
        result.error = QStringLiteral("恢复完成，但无法删除临时文件夹“%1”").arg(staging);
    return result;
}
