#pragma once

#include <QList>
#include <QString>

#include <optional>

struct TaskRecord;

// The folder that holds a task's dated folders: the save path, the task's name, "/".
QString TaskFolder(const QString& savePath, const QString& taskName);

// A task and the folder that holds its dated folders.
struct TaskFolderOwner
{
    int taskId = 0;
    QString taskName;
    QString folder;
};

// The first task other than `taskId` whose task folder is `folder` too (links
// resolved, names compared as the file system compares them); nullopt when none.
// Two tasks in one folder would prune, overwrite and restore each other's backups.
// The task folders of the rows whose names can be folders.
QList<TaskFolderOwner> TaskFolderOwners(const QList<TaskRecord>& tasks);

std::optional<TaskFolderOwner> TaskFolderSharedWith(const QString& folder, int taskId,
                                                    const QList<TaskFolderOwner>& owners);

// "备份位置“folder”已被任务“name”使用".
QString SharedTaskFolderText(const QString& folder, const QString& otherTask);
