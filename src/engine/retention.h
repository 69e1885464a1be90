#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// Deleting a task's dated folders once they are older than its retention period.
namespace Retention {

// The date a dated folder's name stands for; invalid for any other name.
QDate datedFolderDate(const QString& name);

// The latest date among the dated folders directly in taskFolder; invalid for none.
QDate NewestDatedFolderDate(const QString& taskFolder);

// A clock that reads before the newest dated folder, or more than a year after
// it, is more likely wrong than right: pruning by it could take every backup.
bool ClockLooksWrong(const QDate& today, const QDate& newestDatedFolder);

// Deletes the dated folders directly in taskFolder that are older than today
// minus saveDays. Hidden entries, files, links and other names stay, and so do
// the folders named in `keep`: the dated folder a run has just written into (a
// run across midnight writes into the day before) and the one holding the
// newest backup made before it. Returns the paths of the expired folders that
// could not be deleted (they are left for a later pass).
QStringList PruneOldBackups(const QString& taskFolder, int saveDays, const QDate& today,
                            const QStringList& keep = {});

// The dated folder (its name) that holds the task's newest backup not among
// `damaged` (ModDB::DamagedBackupPaths), for PruneOldBackups' `keep`: newer backups
// found damaged never leave the task without its last good one. "" when there is none.
QString NewestIntactDay(const QString& taskFolder, const QStringList& damaged);

// Deletes the folder when its name is a date before limit; true when it was
// expired and handed to DeleteFolder (error, if any, in *failure).
bool DeleteIfExpired(const QString& name, const QString& path, const QDate& limit,
                     QString* failure = nullptr);

} // namespace Retention
