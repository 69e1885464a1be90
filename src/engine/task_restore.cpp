#include "engine/task_restore.h"

#include "engine/backup_task.h"
#include "engine/restore_search.h"
#include "store/run_log.h"
#include "store/task_record.h"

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

RestoreJob MakeRestoreJob(const RestoreTask& task, const RestoreChoices& choices)
{
    RestoreJob job;
    job.targetType = task.targetType;
    job.target = task.target;
    job.compressed = choices.compressed.value_or(task.compressed);
    job.savePath = task.savePath;
    job.taskName = task.name;
    job.restoreFolder = choices.restoreFolder
                            ? *choices.restoreFolder
                            : RestoreSearch::DefaultRestorePath(task.targetType, task.target);
    if (choices.backupPath) {
        job.backupPath = *choices.backupPath;
        return job;
    }
    // An unreadable log leaves the times on disk to tell which backup came last.
    const Result<QList<MadeBackup>> made = ModDB::BackupsMade(task.id);
    job.backupPath = RestoreSearch::DefaultBackupPath(
        task.savePath, task.name, task.targetType,
        RestoreSearch::BackupExtension(job.compressed, task.targetType, task.target),
        made.ok() ? made.value : QList<MadeBackup>());
    return job;
}
