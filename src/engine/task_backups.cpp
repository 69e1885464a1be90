/*
 * Lists a task's backups found under its task folder, newest first, and picks the one a restore
 * would take, trying the task's own kind (zip or copy) before the other.
 */
#include "engine/task_backups.h"

#include "engine/restore_search.h"
#include "engine/task_folder_owner.h"
#include "engine/task_restore.h"

#include <algorithm>

QStringList TaskBackups(const RestoreTask& task)
{
    QList<RestoreSearch::FoundBackup> found =
        RestoreSearch::TaskBackups(TaskFolder(task.savePath, task.name));
    std::sort(found.begin(), found.end(),
              [](const RestoreSearch::FoundBackup& a, const RestoreSearch::FoundBackup& b) {
                  // Newer made time first. For equal times the greater path comes first, so the
                  // order is the same on every call.
                  return a.made != b.made ? a.made > b.made : a.path > b.path;
              });
    QStringList paths;
    paths.reserve(found.size());
    for (const RestoreSearch::FoundBackup& backup : std::as_const(found))
        paths.append(backup.path);
    return paths;
}

QString NewestTaskBackup(const RestoreTask& task, const QList<MadeBackup>& made)
{
    const auto newest = [&](bool compressed) {
        return RestoreSearch::DefaultBackupPath(
            task.savePath, task.name, task.targetType,
            RestoreSearch::BackupExtension(compressed, task.targetType, task.target), made);
    };
    const QString own = newest(task.compressed);
    // An empty result means there is no backup of the task's kind, so the other kind is tried. If
    // both are empty the result is "".
    return own.isEmpty() ? newest(!task.compressed) : own;
}
