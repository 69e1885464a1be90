#include "engine/task_backups.h"

#include "engine/path_helpers.h"
#include "engine/restore_search.h"
#include "engine/retention.h"
#include "engine/task_folder_owner.h"
#include "engine/task_restore.h"

#include <QDir>

#include <algorithm>

namespace {

struct Found
{
    QString path;
    QString stamp; // the name up to its extension, "_" read as ":"
};

} // namespace

QStringList TaskBackups(const RestoreTask& task)
{
    const QString taskFolder = ModFunction::PathAddBackslash(TaskFolder(task.savePath, task.name));
    QList<Found> found;
    const QDir::Filters visible = QDir::NoDotAndDotDot; // hidden names are left out
    for (const QString& day : QDir(taskFolder).entryList(QDir::Dirs | visible)) {
        if (!Retention::datedFolderDate(day).isValid())
            continue;
        const QString dayFolder = taskFolder + day + u'/';
        for (const QString& name : QDir(dayFolder).entryList(QDir::Dirs | QDir::Files | visible)) {
            // A stamp holds no ".": what follows the first is the extension.
            const QString stamp = name.section(u'.', 0, 0);
            if (RestoreSearch::IsBackupName(stamp, {}))
                found.append({dayFolder + name, QString(stamp).replace(u'_', u':')});
        }
    }
    const auto newer = [](const Found& a, const Found& b) {
        const QString later = RestoreSearch::LaterDateText(a.stamp, b.stamp);
        const QString laterReversed = RestoreSearch::LaterDateText(b.stamp, a.stamp);
        // Equal times give each the other.
        if (a.stamp != b.stamp && later == laterReversed)
            return later == a.stamp;
        return a.path > b.path;
    };
    std::sort(found.begin(), found.end(), newer);
    QStringList paths;
    paths.reserve(found.size());
    for (const Found& backup : std::as_const(found))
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
    return own.isEmpty() ? newest(!task.compressed) : own;
}
