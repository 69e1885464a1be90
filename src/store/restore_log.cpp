/*
 * Stores one finished restore in T_RestoreLog and then trims that table to the newest RunLogLimit
 * rows, the same way the run log is trimmed. Text values are made non-null before binding, because
 * every text column is NOT NULL.
 */
#include "store/restore_log.h"

#include "store/database.h"
#include "store/run_log.h"
#include "store/sql_error.h"

#include <QSqlQuery>
#include <QVariant>

namespace ModDB {

namespace {

QString text(const QString& value)
{
    // A null QString is replaced by "", so the NOT NULL columns always receive text.
    return value.isNull() ? QStringLiteral("") : value;
}

QString time(const QDateTime& when)
{
    // An invalid QDateTime formats to a null string, which ends up stored as "".
    return text(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

} // namespace

Status AppendRestoreLog(const RestoreLogRecord& record)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlQuery query(db.value);
    if (!query.prepare(QStringLiteral(
            "INSERT INTO T_RestoreLog (Task_Id, Task_Name, Start_Time, End_Time, Success,"
            " Reason, Backup_Path, Restore_Folder, Files, Bytes)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return {engineErrorText(query.lastError())};
    query.addBindValue(record.taskId);
    query.addBindValue(text(record.taskName));
    query.addBindValue(time(record.started));
    query.addBindValue(time(record.finished));
    // Restores store only 1 or 0, not the run log's outcome codes.
    query.addBindValue(record.success ? 1 : 0);
    query.addBindValue(text(record.reason));
    query.addBindValue(text(record.backupPath));
    query.addBindValue(text(record.restoreFolder));
    query.addBindValue(record.files);
    query.addBindValue(record.bytes);
    if (!query.exec())
        return {engineErrorText(query.lastError())};

    // Runs after the insert and removes every id at or below max minus the limit. For example,
    // with a newest Restore_Id of 5007 and a limit of 5000, ids up to 7 go, so at most 5000 rows
    // remain. If this step fails, the new row stays but an error is returned.
    QSqlQuery prune(db.value);
    if (!prune.prepare(QStringLiteral("DELETE FROM T_RestoreLog WHERE Restore_Id <="
                                      " (SELECT max(Restore_Id) FROM T_RestoreLog) - ?")))
        return {engineErrorText(prune.lastError())};
    prune.addBindValue(RunLogLimit);
    if (!prune.exec())
        return {engineErrorText(prune.lastError())};
    return {};
}

} // namespace ModDB
