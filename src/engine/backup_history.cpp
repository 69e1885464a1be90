/*
 * Builds a task's backup history from what is on disk and fills in the gaps from the run log. Of()
 * gets the backups in the task folder from RestoreSearch and sorts them newest first. It takes
 * each entry's kind, daily-copy flag and sizes from the name and file info, then overrides them
 * with the MadeBackup found under the same cleaned path. Measure() later fills in only the counts
 * that are still missing, by walking a folder copy or listing an archive.
 */
#include "engine/backup_history.h"

#include "engine/restore_search.h"
#include "engine/task_folder_owner.h"
#include "engine/task_restore.h"
#include "platform/archive_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace BackupHistory {

namespace {

using Kind = BackupHistoryEntry::Kind;

Kind kindOf(const QFileInfo& info)
{
    if (info.isDir())
        return Kind::Folder;
    const QString suffix = info.suffix().toLower();
    // The suffix is lowercased, so "X.ZIP" counts as an archive; any other non-folder counts as a
    // single file copy.
    return suffix == u"zip" || suffix == u"rar" ? Kind::Archive : Kind::File;
}

// Files and links below a folder copy, and the bytes of the files; links are not followed.
void measureFolder(BackupHistoryEntry& entry)
{
    namespace fs = std::filesystem;
    // The error_code overloads are used so that failures do not throw; any error ends the walk.
    std::error_code error;
    fs::recursive_directory_iterator it(QFile::encodeName(entry.path).toStdString(),
                                        fs::directory_options::skip_permission_denied, error);
    qint64 files = 0;
    qint64 bytes = 0;
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // symlink_status counts a link as itself rather than as its target.
        const fs::file_status status = it->symlink_status(error);
        if (error)
            return;
        if (fs::is_regular_file(status)) {
            ++files;
            // A failed size sets error, which stops the loop; the check after the loop then
            // discards the partial counts.
            bytes += qint64(it->file_size(error));
        } else if (fs::is_symlink(status)) {
            ++files;
        }
    }
    // On any error, files and bytes stay unset rather than holding a count that is too low.
    if (error)
        return;
    entry.files = files;
    entry.bytes = bytes;
}

} // namespace

QList<BackupHistoryEntry> Of(const RestoreTask& task, const QList<MadeBackup>& made)
{
    // Keys are cleaned paths, so paths that differ only in spelling, such as redundant or trailing
    // separators, still match.
    QHash<QString, const MadeBackup*> byPath;
    for (const MadeBackup& backup : made)
        byPath.insert(QDir::cleanPath(backup.outputPath), &backup);

    QList<RestoreSearch::FoundBackup> found =
        RestoreSearch::TaskBackups(TaskFolder(task.savePath, task.name));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Newest first; entries with equal times are ordered by path, descending, so the order is
        // deterministic.
        return a.made != b.made ? a.made > b.made : a.path > b.path;
    });
    QList<BackupHistoryEntry> entries;
    entries.reserve(found.size());
    for (const RestoreSearch::FoundBackup& backup : std::as_const(found)) {
        const QFileInfo info(backup.path);
        BackupHistoryEntry entry;
        entry.path = backup.path;
        entry.kind = kindOf(info);
        // A timestamped name has a space before its first dot ("yyyy-MM-dd HH_mm_ss"); a date-only
        // name such as "2024-03-05.zip" has none, so oneADay is true.
        entry.oneADay = !info.fileName().section(u'.', 0, 0).contains(u' ');
        entry.made = backup.made;
        // A date-only name carries no time, so the time stays unknown unless the log supplies one.
        entry.timeKnown = !entry.oneADay;
        // Archives and file copies take their size on disk; a folder's bytes need a walk or the
        // log.
        if (entry.kind != Kind::Folder)
            entry.bytes = info.size();
        if (entry.kind == Kind::File)
            entry.files = 1;
        if (const MadeBackup* run = byPath.value(QDir::cleanPath(backup.path))) {
            entry.outcome = run->partial ? BackupHistoryEntry::Outcome::Partial
                                         : BackupHistoryEntry::Outcome::Complete;
            entry.reason = run->reason;
            // The log's count replaces the 1 set above for a file copy.
            entry.files = run->files;
            if (entry.kind == Kind::Folder)
                entry.bytes = run->bytes;
            if (entry.oneADay && run->started.isValid()) {
                // The log's times are local; the names' are read as they are written.
                entry.made = QDateTime(run->started.date(), run->started.time(), Qt::UTC);
                entry.timeKnown = true;
            }
        }
        entries.append(entry);
    }
    return entries;
}

void Measure(BackupHistoryEntry& entry)
{
    // A folder is walked even when only one count is missing, because measureFolder sets both; an
    // archive's bytes were already set by Of, so only its file count is read.
    if (entry.files && entry.bytes)
        return;
    if (entry.kind == Kind::Folder) {
        measureFolder(entry);
        return;
    }
    if (entry.kind == Kind::Archive && !entry.files) {
        const Result<QList<ArchiveListing::Entry>> listed = ArchiveListing::Read(entry.path);
        if (listed.ok())
            entry.files = std::count_if(listed.value.cbegin(), listed.value.cend(),
                                        [](const auto& item) { return !item.folder; });
    }
}

} // namespace BackupHistory
