/*
 * Builds the task folder path from the save path and task name. It also lists the folders of the
 * tasks whose names are valid, and finds another task using the same folder, so two tasks never
 * share one.
 */
#include "engine/task_folder_owner.h"

#include "engine/path_helpers.h"
#include "engine/task_name.h"
#include "platform/same_folder.h"
#include "store/task_record.h"

QString TaskFolder(const QString& savePath, const QString& taskName)
{
    // The result always ends in "/".
    return ModFunction::PathAddBackslash(savePath) + taskName + u'/';
}

QList<TaskFolderOwner> TaskFolderOwners(const QList<TaskRecord>& tasks)
{
    QList<TaskFolderOwner> owners;
    for (const TaskRecord& task : tasks) {
        if (IsValidFolderName(task.Task_Name))
            owners.append(
                {task.Task_Id, task.Task_Name, TaskFolder(task.Task_SavePath, task.Task_Name)});
    }
    return owners;
}

std::optional<TaskFolderOwner> TaskFolderSharedWith(const QString& folder, int taskId,
                                                    const QList<TaskFolderOwner>& owners)
{
    for (const TaskFolderOwner& owner : owners) {
        // Matching by id skips the task itself, so a task being edited doesn't clash with its own
        // folder. The first match, in list order, is returned.
        if (owner.taskId != taskId && SameFolder(owner.folder, folder))
            return owner;
    }
    return std::nullopt;
}

QString SharedTaskFolderText(const QString& folder, const QString& otherTask)
{
    // Shown without its trailing separator.
    return QStringLiteral("备份位置“%1”已被任务“%2”使用")
        .arg(ModFunction::PathTrimBackslash(folder), otherTask);
}
