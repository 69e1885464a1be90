#pragma once

#include "store/run_log.h"

#include <QList>
#include <QString>

// Finding what a restore starts from: the backup of a task made last and the
// folder its target came from. Read-only; any problem gives back the folder
// that was searched, so the user can pick a backup by hand.
namespace RestoreSearch {

// The folder that holds the target ("文件", "文件夹"), the target itself for a
// database, else "".
QString DefaultRestorePath(const QString& targetType, const QString& target);

// The extension the backups carry: "zip" when compressed, else the file's own
// extension, "bak" for a database, "" for a folder or another type.
QString BackupExtension(bool compressed, const QString& targetType, const QString& target);

// The backup below the task folder (savePath/taskName) that was made last, in
// any dated folder: an entry, file or folder, named by a date and "." and the
// extension, or by the date alone for a file or folder copy without one. The
// backups the run log names (`made`, as ModDB::BackupsMade gives them) come
// first, complete before partial, each newest made first; the others follow by
// when they were made on disk. With none, the newest dated folder, else the
// task folder.
QString DefaultBackupPath(const QString& savePath, const QString& taskName,
                          const QString& targetType, const QString& extension,
                          const QList<MadeBackup>& made = {});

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
