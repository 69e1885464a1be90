#pragma once

#include "store/run_log.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Finding what a restore starts from: the backup of a task made last and the
// folder its target came from. Read-only.
namespace RestoreSearch {

// The folder that holds the target ("文件", "文件夹"), the target itself for a
// database, else "".
QString DefaultRestorePath(const QString& targetType, const QString& target);

// The extension the backups carry: "zip" when compressed, else the file's own
// extension, "bak" for a database, "" for a folder or another type.
QString BackupExtension(bool compressed, const QString& targetType, const QString& target);

// Whether a name is one a task's backups carry: a date, optionally followed by a
// blank and a time of day ("_" reading as ":"), then "." and the extension when
// there is one.
bool IsBackupName(const QString& name, const QString& extension);

// The backup a restore takes when nobody chose one.
struct ProposedBackup
{
    // "" when no dated folder holds a backup of the task's kind.
    QString path;
    // When it was made, as its name says: "2024-03-05 14:07:09".
    QString madeText;
    // The backup made last, as the log tells, with its path as found on disk:
    // when it is partial and `path` is the newest complete one made before it.
    std::optional<MadeBackup> partialNewest;
    // The damaged backups that would have come before `path`, the best first.
    QStringList damagedSkipped;
};

// The backup below the task folder (savePath/taskName) that was made last, in
// any dated folder: an entry, file or folder, with a backup's name (IsBackupName),
// for a file or folder copy without extension the date alone. The backups the run
// log names (`made`, as ModDB::BackupsMade gives them) come first, complete before
// partial, each newest made first; the others follow by when they were made on disk.
// The `damaged` ones (ModDB::DamagedBackupPaths) are taken only when no other is there.
ProposedBackup ProposeBackup(const QString& savePath, const QString& taskName,
                             const QString& targetType, const QString& extension,
                             const QList<MadeBackup>& made = {}, const QStringList& damaged = {});
// ProposeBackup's path alone.
QString DefaultBackupPath(const QString& savePath, const QString& taskName,
                          const QString& targetType, const QString& extension,
                          const QList<MadeBackup>& made = {});

// A backup of any kind in a dated folder of a task folder.
struct FoundBackup
{
    QString path;
    // As its name says; a name with a date alone counts from midnight.
    QDateTime made;
};
// Every entry, file or folder, of every dated folder of the task folder that is
// named as a backup: a date, optionally a time of day, then "." and an extension or
// nothing. Hidden names (temporaries, checksum manifests) are never listed.
QList<FoundBackup> TaskBackups(const QString& taskFolder);

// The subfolder whose name is the latest date, or folder itself when none is.
// Hidden names are skipped; "_" in a name reads as ":".
QString NewestDatedFolder(const QString& folder);

// The file named by the latest date followed by "." and extension, or folder
// itself when none is (always so for an empty extension).
QString NewestDatedFile(const QString& folder, const QString& extension);

// Whichever text is the later date; on equal dates the second. A text that is
// no date loses to one that is; "" when neither is a date.
QString LaterDateText(const QString& first, const QString& second);

} // namespace RestoreSearch
