#pragma once

#include <QString>

// Finding what a restore starts from: the newest backup of a task and the
// folder its target came from. Read-only; any problem gives back the folder
// that was searched, so the user can pick a backup by hand.
namespace RestoreSearch {

// The folder that holds the target ("文件", "文件夹"), the target itself for a
// database, else "".
QString DefaultRestorePath(const QString& targetType, const QString& target);

// The extension the backups carry: "zip" when compressed, else the file's own
// extension, "bak" for a database, "" for a folder or another type.
QString BackupExtension(bool compressed, const QString& targetType, const QString& target);

// The newest backup below the task folder (savePath/taskName), in the newest
// dated folder: for an uncompressed folder backup the newest entry named by a
// date alone, otherwise the newest with the extension; copies count whether they
// are files or folders. With no extension otherwise, the dated folder itself.
QString DefaultBackupPath(const QString& savePath, const QString& taskName,
                          const QString& targetType, const QString& extension);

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
