/*
 * Writes and reads the backup run log in T_Log. AppendRunLog folds a record's flags into a single
 * Success code and trims old rows; the readers decode that code back into flags. LastRunResults
 * returns each task's newest row, LastCompleteBackupTimes returns each task's newest complete one,
 * BackupsMade lists the distinct output paths of a task, and RunReason looks up a single row.
 * Newest always means the highest Log_Id, whatever the stored times say.
 */
#include "store/run_log.h"

#include "store/database.h"
#include "store/sql_error.h"

#include <QSqlQuery>
#include <QVariant>

namespace ModDB {

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The values of T_Log.Success. Versions before partial backups read any value
// but 0 as a backup made, which a partial one is; versions before 3 read it as
// a complete backup, which it is.
constexpr int Failed = 0;
constexpr int Complete = 1;
constexpr int Partial = 2;
constexpr int CompleteOldLeft = 3;
// Complete here, not sent off-site. Versions before read it as a backup made.
constexpr int OffsiteFailed = 4;

// Checks the flags in the order failure, partial, off-site failure, then old backups left. For
// example, partial together with offsiteFailed stores 2, and offsiteFailed together with
// retentionIncomplete stores 4, so the retention flag is lost when the row is read back.
int outcomeOf(const RunLogRecord& record)
{
    if (!record.success)
        return Failed;
    if (record.partial)
        return Partial;
    if (record.offsiteFailed)
        return OffsiteFailed;
    return record.retentionIncomplete ? CompleteOldLeft : Complete;
}

QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

Status AppendRunLog(const RunLogRecord& record)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlQuery query(db.value);
    if (!query.prepare(QStringLiteral(
            "INSERT INTO T_Log (Task_Id, Task_Name, Start_Time, End_Time, Success, Reason,"
            " Output_Path, Files, Bytes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return {engineErrorText(query.lastError())};
    query.addBindValue(record.taskId);
    query.addBindValue(nonNull(record.taskName));
    // A QDateTime that is not valid is stored as "" rather than a null value.
    query.addBindValue(nonNull(record.started.toString(TimeFormat)));
    query.addBindValue(nonNull(record.finished.toString(TimeFormat)));
    query.addBindValue(outcomeOf(record));
    query.addBindValue(nonNull(record.reason));
    query.addBindValue(nonNull(record.outputPath));
    query.addBindValue(record.files);
    query.addBindValue(record.bytes);
    if (!query.exec())
        return {engineErrorText(query.lastError())};

    // Trims the log the same way the restore log is trimmed: ids at or below max Log_Id minus
    // RunLogLimit are deleted.
    QSqlQuery prune(db.value);
    if (!prune.prepare(QStringLiteral(
            "DELETE FROM T_Log WHERE Log_Id <= (SELECT max(Log_Id) FROM T_Log) - ?")))
        return {engineErrorText(prune.lastError())};
    prune.addBindValue(RunLogLimit);
    if (!prune.exec())
        return {engineErrorText(prune.lastError())};
    return {};
}

Result<QHash<int, RunLogRecord>> LastRunResults()
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    // Rows are read once, in order, so the query does not need to keep earlier rows.
    query.setForwardOnly(true);
    // The subquery picks the highest Log_Id of each Task_Id, so every task gives exactly one row.
    if (!query.exec(QStringLiteral(
            "SELECT Task_Id, Task_Name, Start_Time, End_Time, Success, Reason, Output_Path,"
            " Files, Bytes FROM T_Log"
            " WHERE Log_Id IN (SELECT max(Log_Id) FROM T_Log GROUP BY Task_Id)")))
        return {{}, engineErrorText(query.lastError())};
    QHash<int, RunLogRecord> results;
    while (query.next()) {
        RunLogRecord record;
        record.taskId = query.value(0).toInt();
        record.taskName = query.value(1).toString();
        record.started = QDateTime::fromString(query.value(2).toString(), TimeFormat);
        record.finished = QDateTime::fromString(query.value(3).toString(), TimeFormat);
        const int outcome = query.value(4).toInt();
        // Any nonzero code counts as a backup made. An unknown code such as 5 reads as success
        // with every other flag false.
        record.success = outcome != Failed;
        record.partial = outcome == Partial;
        record.retentionIncomplete = outcome == CompleteOldLeft;
        record.offsiteFailed = outcome == OffsiteFailed;
        record.reason = query.value(5).toString();
        record.outputPath = query.value(6).toString();
        record.files = query.value(7).toLongLong();
        record.bytes = query.value(8).toLongLong();
        results.insert(record.taskId, record);
    }
    return {results, {}};
}

Result<QHash<int, QDateTime>> LastCompleteBackupTimes()
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Task_Id, Start_Time FROM T_Log"
                                      " WHERE Log_Id IN (SELECT max(Log_Id) FROM T_Log"
                                      "  WHERE Success IN (?, ?, ?) GROUP BY Task_Id)")))
        return {{}, engineErrorText(query.lastError())};
    // The complete codes are 1, 3 and 4; partial (2) and failed (0) are left out. A task whose
    // newest run was partial still reports the start of its last complete run.
    query.addBindValue(Complete);
    query.addBindValue(CompleteOldLeft);
    query.addBindValue(OffsiteFailed);
    if (!query.exec())
        return {{}, engineErrorText(query.lastError())};
    QHash<int, QDateTime> times;
    while (query.next()) {
        const QDateTime started = QDateTime::fromString(query.value(1).toString(), TimeFormat);
        // If the newest complete row's Start_Time does not parse, the task is left out; there is
        // no fallback to an older complete run.
        if (started.isValid())
            times.insert(query.value(0).toInt(), started);
    }
    return {times, {}};
}

Result<QList<MadeBackup>> BackupsMade(int taskId)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    query.setForwardOnly(true);
    // Failed runs and rows with no output path are skipped. An output path written by several runs
    // appears once, taken from its newest run, and the list is ordered newest first by Log_Id.
    if (!query.prepare(QStringLiteral(
            "SELECT Log_Id, Output_Path, Success, Files, Bytes, Start_Time, Reason FROM T_Log"
            " WHERE Log_Id IN (SELECT max(Log_Id) FROM T_Log"
            "  WHERE Task_Id = ? AND Success <> 0 AND Output_Path <> '' GROUP BY Output_Path)"
            " ORDER BY Log_Id DESC")))
        return {{}, engineErrorText(query.lastError())};
    query.addBindValue(taskId);
    if (!query.exec())
        return {{}, engineErrorText(query.lastError())};
    QList<MadeBackup> made;
    while (query.next()) {
        MadeBackup backup;
        backup.logId = query.value(0).toLongLong();
        backup.outputPath = query.value(1).toString();
        // Only the partial code is decoded here; codes 3 and 4 read as not partial.
        backup.partial = query.value(2).toInt() == Partial;
        backup.files = query.value(3).toLongLong();
        backup.bytes = query.value(4).toLongLong();
        backup.started = QDateTime::fromString(query.value(5).toString(), TimeFormat);
        backup.reason = query.value(6).toString();
        made.append(backup);
    }
    return {made, {}};
}

Result<QString> RunReason(qint64 logId)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Reason FROM T_Log WHERE Log_Id = ?")))
        return {{}, engineErrorText(query.lastError())};
    query.addBindValue(logId);
    if (!query.exec())
        return {{}, engineErrorText(query.lastError())};
    // If no row has that id, the result is a null, empty QString with no error.
    return {query.next() ? query.value(0).toString() : QString(), {}};
}

} // namespace ModDB
