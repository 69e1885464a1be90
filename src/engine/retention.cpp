/*
 * Deletes a task's dated folders once they pass its retention period. Folder names become dates
 * through datedFolderDate; PruneOldBackups computes the limit from today and saveDays and passes
 * each listed name, except those in keep, to DeleteIfExpired. NewestIntactDay supplies a folder
 * worth keeping by finding the newest undamaged backup through RestoreSearch::TaskBackups.
 * NewestDatedFolderDate and ClockLooksWrong let a caller decline to prune when today's date cannot
 * be trusted.
 */
#include "engine/retention.h"

#include "engine/restore_search.h"
#include "platform/delete_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace Retention {

QDate datedFolderDate(const QString& name)
{
    // Both the zero-padded and the unpadded form are accepted, so "2024-03-05" and "2024-3-5" give
    // the same date.
    for (const QString& format : {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy-M-d")}) {
        const QDate date = QDate::fromString(name, format);
        if (date.isValid())
            return date;
    }
    return {};
}

bool DeleteIfExpired(const QString& name, const QString& path, const QDate& limit, QString* failure)
{
    const QDate date = datedFolderDate(name);
    // Folders dated on the limit day stay. With saveDays 7, the folder dated exactly 7 days back
    // stays, and the one 8 days back goes.
    if (!date.isValid() || date >= limit)
        return false;
    const Status deleted = DeleteFolder(path);
    // The error is written even when it is empty, so the caller tells a failed deletion from a
    // successful one by whether the text is empty.
    if (failure)
        *failure = deleted.error;
    return true;
}

QDate NewestDatedFolderDate(const QString& taskFolder)
{
    QDate newest;
    for (const QString& name :
         QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QDate date = datedFolderDate(name);
        if (date.isValid() && (!newest.isValid() || date > newest))
            newest = date;
    }
    return newest;
}

bool ClockLooksWrong(const QDate& today, const QDate& newestDatedFolder)
{
    if (!newestDatedFolder.isValid())
        return false;
    // A newest folder one day ahead of today, or 367 days behind it, marks the clock as suspect.
    // With no dated folder there is nothing to compare against, and the clock is trusted.
    return today < newestDatedFolder || today > newestDatedFolder.addDays(366);
}

QStringList PruneOldBackups(const QString& taskFolder, int saveDays, const QDate& today,
                            const QStringList& keep)
{
    // A negative period would take today's folder, and with it the backup just made.
    const QDate limit = today.addDays(-std::max(saveDays, 0));
    const QDir folder(taskFolder);
    // Names starting with "." are hidden and never listed; links are not folders here.
    const QStringList names =
        folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    QStringList failures;
    for (const QString& name : names) {
        if (keep.contains(name))
            continue;
        const QString path = folder.filePath(name);
        QString failure;
        // Names that are no date, or are not yet expired, return false, so only deletions that
        // failed end up in the list.
        if (DeleteIfExpired(name, path, limit, &failure) && !failure.isEmpty())
            failures.append(path);
    }
    return failures;
}

QString NewestIntactDay(const QString& taskFolder, const QStringList& damaged)
{
    QSet<QString> damagedPaths;
    for (const QString& path : damaged)
        damagedPaths.insert(QDir::cleanPath(path));
    const RestoreSearch::FoundBackup* newest = nullptr;
    const QList<RestoreSearch::FoundBackup> found = RestoreSearch::TaskBackups(taskFolder);
    for (const RestoreSearch::FoundBackup& backup : found) {
        if (damagedPaths.contains(QDir::cleanPath(backup.path)))
            continue;
        // On equal times the greater path wins, so the choice does not depend on the order
        // TaskBackups lists them in.
        if (!newest || backup.made > newest->made ||
            (backup.made == newest->made && backup.path > newest->path))
            newest = &backup;
    }
    // The backup's parent folder is the dated folder, and its name alone is returned.
    return newest ? QFileInfo(QFileInfo(newest->path).absolutePath()).fileName() : QString();
}

} // namespace Retention
