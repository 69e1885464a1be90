#pragma once

#include "engine/restore_job.h"

#include <QString>

#include <optional>

class clsTask;
struct TaskRecord;

// The fields of a task its restore reads, copied: the task may be edited or deleted
// while the restore window is open or the restore waits on the worker.
struct RestoreTask
{
    int id = 0;
    QString name;
    QString targetType;
    QString target;
    bool compressed = false; // the task makes ZIP backups
    QString savePath;

    static RestoreTask of(const clsTask& task);
    static RestoreTask of(const TaskRecord& task);
};

// What the user gave in place of what the task proposes: the restore window's
// fields, or --restore's --from and --to. A text given is kept, empty or not.
struct RestoreChoices
{
    std::optional<bool> compressed;
    std::optional<QString> backupPath;
    std::optional<QString> restoreFolder;
    // Paths of the backup to restore alone (RestoreJob::only); empty for all of it.
    QList<QByteArray> only = {};
};

// The restore of a task's backup, built alike for the restore window and --restore,
// with the task folders of all tasks to keep out of. What the choices leave open is
// proposed: the backup made last (by the run log, else by the times on disk), the
// newest complete one when that was partial (then `partialNewest` and `note` tell
// so), and the folder the target came from. Only what is not given is searched for;
// a task with no backup gives a job that is refused ("任务“X”还没有备份"), and so
// does an empty backup chosen for it.
RestoreJob MakeRestoreJob(const RestoreTask& task, const RestoreChoices& choices = {});
