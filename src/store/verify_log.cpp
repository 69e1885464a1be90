/*
 * Keeps T_VerifyLog, the last verification of each backup keyed by its cleaned path, and reads
 * backup sizes from the run log T_Log. Readers check each logged backup on disk through
 * presenceOf. presentRows and forget delete the rows of backups gone from a task folder that still
 * exists; rows whose task folder can't be reached are kept but not returned. RecordVerification
 * writes one row and then runs that sweep for the record's task, while VerificationsOf runs the
 * sweep and returns what remains. DamagedBackups only filters by presence and deletes nothing.
 */
#include "store/verify_log.h"

#include "store/database.h"
#include "store/sql_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <sys/stat.h>

namespace ModDB {

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Where a backup stands on disk now.
enum class Presence
{
    // stat found the path.
    There,
    Gone,       // its task folder is there without it: retention or the user took it
    Unreachable // the drive may only be away, or the folders not readable for now
};

// For example, for /b/TaskA/day/x.rar a failed stat with ENOENT leads to a check of /b/TaskA. If
// that is a directory the backup counts as gone; if it is not, say because the drive is unmounted,
// the backup counts as unreachable.
Presence presenceOf(const QString& backupPath)
{
    struct stat status
    {};
    // stat is used so that errno tells a missing path apart from one that can't be read.
    if (::stat(QFile::encodeName(backupPath).constData(), &status) == 0)
        return Presence::There;
    // Any error other than ENOENT, such as no permission or an I/O error, says nothing about
    // whether the backup exists.
    if (errno != ENOENT)
        return Presence::Unreachable;
    // The backup lies in a dated folder of the task folder.
    const QString taskFolder = QFileInfo(QFileInfo(backupPath).absolutePath()).absolutePath();
    // Two levels up from the backup; a regular file that has the task folder's name does not
    // count.
    if (::stat(QFile::encodeName(taskFolder).constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return Presence::Gone;
    return Presence::Unreachable;
}

// A null QString binds as SQL NULL; this writes an empty string instead.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// The column order recordAt reads by index, so changing one means changing the other.
const QString SelectColumns = QStringLiteral(
    "SELECT Task_Id, Backup_Path, Verified_Time, Verdict, Summary, Damaged_Files, Bytes"
    " FROM T_VerifyLog");

VerifyLogRecord recordAt(const QSqlQuery& query)
{
    VerifyLogRecord record;
    record.taskId = query.value(0).toInt();
    record.backupPath = query.value(1).toString();
    // An empty or badly formed time gives an invalid QDateTime.
    record.verified = QDateTime::fromString(query.value(2).toString(), TimeFormat);
    // A NULL verdict reads as 0, which is Intact. A stored 7 or -1 becomes Damaged, while 2 stays
    // NoManifest.
    const int verdict = query.value(3).toInt();
    // A number a later version added reads as what can't be restored either.
    record.verdict =
        verdict >= 0 && verdict <= static_cast<int>(VerifyLogRecord::Verdict::Unreadable)
            ? static_cast<VerifyLogRecord::Verdict>(verdict)
            : VerifyLogRecord::Verdict::Damaged;
    record.text = query.value(4).toString();
    record.damagedFiles = query.value(5).toLongLong();
    record.bytes = query.value(6).toLongLong();
    return record;
}

// Deletes each path's rows with one prepared statement, rebinding it for each path. It stops at
// the first failure and leaves the earlier deletions done; an empty list runs nothing and
// succeeds.
Status forget(QSqlDatabase& db, const QStringList& paths)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("DELETE FROM T_VerifyLog WHERE Backup_Path = ?")))
        return {engineErrorText(query.lastError())};
    for (const QString& path : paths) {
        // Paths are matched exactly, so they must be in the cleaned form RecordVerification
        // stores.
        query.addBindValue(path);
        if (!query.exec())
            return {engineErrorText(query.lastError())};
    }
    return {};
}

// The task's rows of backups still there; those gone from their task folder are deleted.
Result<QList<VerifyLogRecord>> presentRows(QSqlDatabase& db, int taskId)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(SelectColumns + QStringLiteral(" WHERE Task_Id = ?")))
        return {{}, engineErrorText(query.lastError())};
    query.addBindValue(taskId);
    if (!query.exec())
        return {{}, engineErrorText(query.lastError())};
    QList<VerifyLogRecord> present;
    QStringList gone;
    while (query.next()) {
        const VerifyLogRecord record = recordAt(query);
        switch (presenceOf(record.backupPath)) {
        case Presence::There:
            present.append(record);
            break;
        case Presence::Gone:
            gone.append(record.backupPath);
            break;
        // Unreachable rows are neither listed nor deleted, so they come back once their folder can
        // be reached again.
        case Presence::Unreachable:
            break;
        }
    }
    // finish() ends the read before the same connection deletes from the table it was reading.
    query.finish();
    // A failed delete discards the present list, and only the error is returned.
    if (const Status forgotten = forget(db, gone); !forgotten.ok())
        return {{}, forgotten.error};
    return {present, {}};
}

} // namespace

// The insert stays even if the sweep after it fails; in that case only the sweep's error is
// reported.
Status RecordVerification(const VerifyLogRecord& record)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlDatabase connection = db.value;
    QSqlQuery query(connection);
    // OR REPLACE replaces any existing row the new one conflicts with under the table's
    // constraints.
    if (!query.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO T_VerifyLog (Backup_Path, Task_Id, Verified_Time, Verdict,"
            " Summary, Damaged_Files, Bytes) VALUES (?, ?, ?, ?, ?, ?, ?)")))
        return {engineErrorText(query.lastError())};
    // Cleaning turns "a//b" and "a/./b" into one key, the same one ForgetVerification and the
    // readers use.
    query.addBindValue(QDir::cleanPath(record.backupPath));
    query.addBindValue(record.taskId);
    // An invalid time formats as an empty string.
    query.addBindValue(nonNull(record.verified.toString(TimeFormat)));
    query.addBindValue(static_cast<int>(record.verdict));
    query.addBindValue(nonNull(record.text));
    query.addBindValue(record.damagedFiles);
    query.addBindValue(record.bytes);
    if (!query.exec())
        return {engineErrorText(query.lastError())};
    // Runs the sweep for this task; only its error is used, not the rows it lists.
    const Result<QList<VerifyLogRecord>> present = presentRows(connection, record.taskId);
    return {present.error};
}

// The keys are the paths as stored, so a caller looking one up should clean its path with
// QDir::cleanPath first.
Result<QHash<QString, VerifyLogRecord>> VerificationsOf(int taskId)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlDatabase connection = db.value;
    const Result<QList<VerifyLogRecord>> present = presentRows(connection, taskId);
    if (!present.ok())
        return {{}, present.error};
    QHash<QString, VerifyLogRecord> byPath;
    for (const VerifyLogRecord& record : present.value)
        byPath.insert(record.backupPath, record);
    return {byPath, {}};
}

Result<QList<VerifyLogRecord>> DamagedBackups()
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    query.setForwardOnly(true);
    // Verified_Time text in yyyy-MM-dd HH:mm:ss form sorts as text in time order; rowid breaks
    // ties in favour of the row written last.
    if (!query.prepare(SelectColumns + QStringLiteral(" WHERE Verdict IN (?, ?)"
                                                      " ORDER BY Verified_Time DESC, rowid DESC")))
        return {{}, engineErrorText(query.lastError())};
    query.addBindValue(static_cast<int>(VerifyLogRecord::Verdict::Damaged));
    query.addBindValue(static_cast<int>(VerifyLogRecord::Verdict::Unreadable));
    if (!query.exec())
        return {{}, engineErrorText(query.lastError())};
    QList<VerifyLogRecord> damaged;
    while (query.next()) {
        const VerifyLogRecord record = recordAt(query);
        // Gone and unreachable backups are skipped here, but their rows stay.
        if (presenceOf(record.backupPath) == Presence::There)
            damaged.append(record);
    }
    return {damaged, {}};
}

// Reads every task's damaged backups and keeps this task's, in the order DamagedBackups gives.
Result<QStringList> DamagedBackupPaths(int taskId)
{
    const Result<QList<VerifyLogRecord>> damaged = DamagedBackups();
    if (!damaged.ok())
        return {{}, damaged.error};
    QStringList paths;
    for (const VerifyLogRecord& record : damaged.value) {
        if (record.taskId == taskId)
            paths.append(record.backupPath);
    }
    return {paths, {}};
}

Status ForgetVerification(const QString& backupPath)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlDatabase connection = db.value;
    // Cleans the path so it matches the key RecordVerification stored.
    return forget(connection, {QDir::cleanPath(backupPath)});
}

Result<QHash<QString, qint64>> LoggedBackupSizes(int taskId)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    query.setForwardOnly(true);
    // Ascending, so the newest run's size is the one left for each path.
    if (!query.prepare(QStringLiteral("SELECT Output_Path, Bytes FROM T_Log"
                                      " WHERE Task_Id = ? AND Success <> 0 AND Output_Path <> ''"
                                      " ORDER BY Log_Id")))
        return {{}, engineErrorText(query.lastError())};
    query.addBindValue(taskId);
    if (!query.exec())
        return {{}, engineErrorText(query.lastError())};
    QHash<QString, qint64> sizes;
    while (query.next())
        sizes.insert(QDir::cleanPath(query.value(0).toString()), query.value(1).toLongLong());
    return {sizes, {}};
}

} // namespace ModDB
