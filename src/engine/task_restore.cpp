#include "engine/task_restore.h"

#include "engine/backup_notes.h"
#include "engine/backup_task.h"
#include "engine/restore_search.h"
#include "store/run_log.h"
#include "store/task_record.h"
#include "store/task_store.h"
#include "store/verify_log.h"

RestoreTask RestoreTask::of(const clsTask& task)
{
    return {.id = task.Task_Id(),
            .name = task.Task_Name(),
            .targetType = task.Task_TargetType(),
            .target = task.Task_Target(),
            .compressed = task.Task_CanRAR(),
            .savePath = task.Task_SavePath()};
}

RestoreTask RestoreTask::of(const TaskRecord& task)
{
    return {.id = task.Task_Id,
            .name = task.Task_Name,
            .targetType = task.Task_TargetType,
            .target = task.Task_Target,
            .compressed = task.Task_CanRAR,
            .savePath = task.Task_SavePath};
}

namespace {

// How many files a partial run left out, as the headline of its reason says (the
// text BackupNotes::partialHeadline writes); nullopt when it says nothing of it.
std::optional<qint64> skippedCount(const QString& reason)
{
    const QString headline = BackupNotes::partialHeadline(0);
    const qsizetype zero = headline.indexOf(u'0');
    const QString before = headline.left(zero);
    const QString after = headline.mid(zero + 1);
    const qsizetype start = reason.indexOf(before);
    if (start < 0)
        return std::nullopt;
    const qsizetype from = start + before.size();
    const qsizetype end = reason.indexOf(after, from);
    bool ok = false;
    const qint64 count = end < 0 ? 0 : reason.mid(from, end - from).remove(u',').toLongLong(&ok);
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

PartialNewest partialNewest(const MadeBackup& partial, const QString& completeMade)
{
    const Result<QString> reason = ModDB::RunReason(partial.logId);
    const std::optional<qint64> count =
        reason.ok() ? skippedCount(reason.value) : std::optional<qint64>();
    return {.path = partial.outputPath,
            .missing =
                count ? QStringLiteral("缺少 %1 个文件").arg(BackupNotes::groupedNumber(*count))
                      : QStringLiteral("缺少部分文件"),
            .completeMade = completeMade};
}

// Why there is nothing to restore; a task switched between zips and copies still
// has backups of the other kind, and is told so.
QString noBackupText(const QString& taskName, bool compressed, bool otherKindThere)
{
    if (!otherKindThere)
        return QStringLiteral("任务“%1”还没有备份").arg(taskName);
    const auto kind = [](bool zip) {
        return zip ? QStringLiteral("压缩") : QStringLiteral("未压缩");
    };
    return QStringLiteral("任务“%1”没有%2的备份，只有%3的备份")
        .arg(taskName, kind(compressed), kind(!compressed));
}

} // namespace

RestoreJob MakeRestoreJob(const RestoreTask& task, const RestoreChoices& choices)
{
    RestoreJob job;
    job.targetType = task.targetType;
    job.target = task.target;
    job.compressed = choices.compressed.value_or(task.compressed);
    job.savePath = task.savePath;
    job.taskName = task.name;
    job.taskId = task.id;
    job.only = choices.only;
    job.restoreFolder = choices.restoreFolder
                            ? *choices.restoreFolder
                            : RestoreSearch::DefaultRestorePath(task.targetType, task.target);
    // Without them no other task's backups could be told from a backup of this one.
    if (const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks(); tasks.ok())
        job.taskFolders = TaskFolderOwners(tasks.value);
    else
        job.refusal = QStringLiteral("无法读取任务列表：") + tasks.error;
    if (choices.backupPath && !choices.backupPath->isEmpty()) {
        job.backupPath = *choices.backupPath;
        return job;
    }

    // An unreadable log leaves the times on disk to tell which backup came last.
    const Result<QList<MadeBackup>> made = ModDB::BackupsMade(task.id);
    // Backups their last check found damaged are proposed only when there is no other.
    const Result<QStringList> damaged = ModDB::DamagedBackupPaths(task.id);
    const auto propose = [&](bool compressed) {
        return RestoreSearch::ProposeBackup(
            task.savePath, task.name, task.targetType,
            RestoreSearch::BackupExtension(compressed, task.targetType, task.target),
            made.ok() ? made.value : QList<MadeBackup>(),
            damaged.ok() ? damaged.value : QStringList());
    };
    const RestoreSearch::ProposedBackup proposed = propose(job.compressed);
    if (proposed.path.isEmpty()) {
        if (job.refusal.isEmpty())
            job.refusal =
                noBackupText(task.name, job.compressed, !propose(!job.compressed).path.isEmpty());
        return job;
    }
    // The window hands over its field as it is: an empty one is refused, not filled.
    if (choices.backupPath)
        return job;
    job.backupPath = proposed.path;
    if (proposed.partialNewest) {
        job.partialNewest = partialNewest(*proposed.partialNewest, proposed.madeText);
        job.note = QStringLiteral("最新的备份不完整（%1），已改用 %2 的完整备份")
                       .arg(job.partialNewest->missing, proposed.madeText);
    } else if (!proposed.damagedSkipped.isEmpty()) {
        job.note = QStringLiteral("较新的备份已损坏（%1），已改用 %2 的备份")
                       .arg(proposed.damagedSkipped.first(), proposed.madeText);
    }
    return job;
}
